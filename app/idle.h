/* --idle sleep: a receive role's sleeps on an empty queue (idle.cpp). */
#ifndef RXFAN_IDLE_H
#define RXFAN_IDLE_H

#include <stdint.h>

/* A receive role sleeps once RXFAN_IDLE_EMPTY_POLLS
 * polls in a row found its queue empty, for rxfan_idle_sleep_us (bounded
 * at bring-up by the time its ring takes to fill at the line rate), and
 * counts the time asleep. */
#define RXFAN_IDLE_EMPTY_POLLS 8
/* The longest and the shortest sleep; the line rate when the port reports
 * no link speed: 100 Gb/s. */
#define RXFAN_IDLE_SLEEP_MAX_US 50
#define RXFAN_IDLE_SLEEP_MIN_US 1
#define RXFAN_LINE_MBPS_DEFAULT 100000
/* What a frame takes on the wire beyond its bytes: 8 of preamble, 12 of
 * inter-frame gap and 4 of CRC. */
#define RXFAN_WIRE_OVERHEAD_BYTES 24
#define RXFAN_IDLE_STATS_PAUSE_US 100
extern uint32_t rxfan_idle_sleep_us;
void rxfan_idle_prepare(void);
void rxfan_idle_tight_timers(void);
/* Called by the receive role of queue after an empty poll; empty_run is
 * its count of empty polls in a row, which a sleep starts again. */
void rxfan_idle_empty_poll(uint16_t queue, uint32_t *empty_run);
double rxfan_idle_asleep_seconds(uint16_t queue);
/* The statistics role's pause between looks at the clock. */
void rxfan_idle_stats_pause(void);

#endif
