/* rxfan --idle sleep: a receive role that has found its queue empty
 * RXFAN_IDLE_EMPTY_POLLS times in a row gives its CPU away for a short,
 * bounded sleep, so that on a host with fewer CPUs than lcores the lcores
 * that have frames to take get to run. Each queue's time asleep is counted
 * by its own receive lcore. */
#include <sys/prctl.h>

#include <rte_cycles.h>

#include "config.h"
#include "idle.h"
#include "ports.h"
#include "rxfan.h"

/* The time each queue's receive role spent asleep, in TSC cycles; one
 * writer each, read by the report once the roles have returned. */
struct asleep_cycles {
	uint64_t n;
} __rte_cache_aligned;
static struct asleep_cycles asleep[RXFAN_NB_RX_QUEUES];

uint32_t rxfan_idle_sleep_us = RXFAN_IDLE_SLEEP_MAX_US;

/* The wire time of a frame of RXFAN_FRAME_LEN bytes with its preamble,
 * inter-frame gap and CRC (8 + 12 + 4 bytes): 11792 bits. */
#define WIRE_BITS ((RXFAN_FRAME_LEN + RXFAN_WIRE_OVERHEAD_BYTES) * 8)

/* A sleeping lcore's ring fills from the card at up to the line rate: a
 * ring of nb_rxd at 100 Gb/s (8.48 Mpps of 1450-byte frames) lasts 120 us.
 * The sleep is half of that at most, leaving the other half for the
 * wake-up's lateness and the frames already in the ring, and at most
 * RXFAN_IDLE_SLEEP_MAX_US: on two CPUs the 15 idle receive lcores' wake-ups
 * are what the CPUs spend most on, and sleeps of 20 us held the closed
 * loop there to a third of what 50 us gives. The line rate is the port's
 * link speed when it reports one above 100 Gb/s, else 100 Gb/s: a slower
 * link only lengthens the time the ring lasts, and the null device that
 * stands in for the card reports 10 Gb/s whatever the card's link. */
void rxfan_idle_prepare(void)
{
	uint64_t mbps = RXFAN_LINE_MBPS_DEFAULT;

	if (rxfan_port_facts.link_up && rxfan_port_facts.link_speed_mbps > mbps)
		mbps = rxfan_port_facts.link_speed_mbps;
	/* Frames a microsecond is mbps / WIRE_BITS; the ring lasts nb_rxd
	 * divided by that. */
	const uint64_t ring_us = (uint64_t)nb_rxd * WIRE_BITS / mbps;
	uint64_t us = ring_us / 2;

	if (us > RXFAN_IDLE_SLEEP_MAX_US)
		us = RXFAN_IDLE_SLEEP_MAX_US;
	if (us < RXFAN_IDLE_SLEEP_MIN_US)
		us = RXFAN_IDLE_SLEEP_MIN_US;
	rxfan_idle_sleep_us = (uint32_t)us;
	for (struct asleep_cycles &a : asleep)
		a.n = 0;
}

/* Linux lets a sleep of a normal thread end up to 50 us late to group
 * wake-ups; that alone would be more than the bound. The slack is the
 * calling thread's own, so each sleeping role sets it. */
void rxfan_idle_tight_timers(void)
{
	prctl(PR_SET_TIMERSLACK, 1000UL);
}

void rxfan_idle_empty_poll(uint16_t queue, uint32_t *empty_run)
{
	if (++*empty_run < RXFAN_IDLE_EMPTY_POLLS)
		return;
	*empty_run = 0;
	const uint64_t start = rte_rdtsc();

	rte_delay_us_sleep(rxfan_idle_sleep_us);
	asleep[queue].n += rte_rdtsc() - start;
}

double rxfan_idle_asleep_seconds(uint16_t queue)
{
	return (double)asleep[queue].n / (double)rte_get_tsc_hz();
}

/* The statistics role looks at the clock every STATS_STEP_US; with sleeping
 * receive roles it sleeps between looks rather than spin. */
void rxfan_idle_stats_pause(void)
{
	if (rxfan_cfg.idle == RXFAN_IDLE_SLEEP)
		rte_delay_us_sleep(RXFAN_IDLE_STATS_PAUSE_US);
}
