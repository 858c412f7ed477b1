/* --drain: the receive roles' polling until the card has settled
 * (drain.cpp). */
#ifndef RXFAN_DRAIN_H
#define RXFAN_DRAIN_H

#include <stdbool.h>
#include <stdint.h>

/* With --drain, the receive roles go on polling after the quit
 * flag until the card has settled: its h2c packet counter equal to sent
 * (modulo 2^32), its c2h counters and the received counters still for
 * RXFAN_DRAIN_STILL_MS, every frame it took counted as a c2h packet or
 * error, its c2h packets equal to received (modulo 2^32), and every receive
 * role seeing its queue empty since; or until RXFAN_DRAIN_LIMIT_MS after
 * the transmit role's last pass. */
#define RXFAN_DRAIN_STILL_MS 20
#define RXFAN_DRAIN_LIMIT_MS 1000
#define RXFAN_DRAIN_POLL_US 500

struct rxfan_drain_outcome {
	bool settled;
	double seconds; /* from the transmit role's last pass to the drain's end */
};
extern struct rxfan_drain_outcome rxfan_drain;

void rxfan_drain_prepare(unsigned int tx_lcore);
void rxfan_drain_begin(uint32_t rx_queues, bool sender);
void rxfan_drain_role_done(unsigned int lcore_id);
void rxfan_drain_sending_over(void);
void rxfan_drain_watch(void);
bool rxfan_drain_is_over(void);
void rxfan_drain_empty_poll(uint16_t queue);

#endif
