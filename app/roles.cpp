/* rxfan per-lcore roles: launch and wait with the time the roles ran, the
 * role chosen by lcore id, and the receive and transmit data paths; with
 * --drain, the receive roles' polling until the card has settled; with
 * --idle sleep, their sleeps on an empty queue; with --window or --rate, the
 * transmit role asking the gate (window.cpp) before each burst. */
#include <stdio.h>
#include <string.h>

#include <rte_cycles.h>
#include <rte_ethdev.h>
#include <rte_launch.h>
#include <rte_lcore.h>
#include <rte_log.h>
#include <rte_mbuf.h>

#include "capture.h"
#include "config.h"
#include "drain.h"
#include "flows.h"
#include "frames.h"
#include "idle.h"
#include "ports.h"
#include "quit.h"
#include "rekey.h"
#include "roles.h"
#include "rxfan.h"
#include "stats.h"
#include "verify.h"
#include "window.h"

/* Time-stamp counter at the launch of the roles and when the last role was
 * waited for. */
static uint64_t roles_launch_tsc;
static uint64_t roles_end_tsc;

static unsigned int transmit_lcore(void);

int run_lcore_roles(void)
{
	unsigned int lcore_id;
	int ret = 0;

	if (rxfan_cfg.drain)
		rxfan_drain_prepare(transmit_lcore());
	roles_launch_tsc = rte_rdtsc();
	rte_eal_mp_remote_launch(rxfan_launch_one_lcore, NULL, CALL_MAIN);
	RTE_LCORE_FOREACH_WORKER(lcore_id) {
		if (rte_eal_wait_lcore(lcore_id) < 0) {
			ret = -1;
			break;
		}
	}
	roles_end_tsc = rte_rdtsc();
	return ret;
}

/* When no role saw the quit flag, each returned without waiting for it. */
double rxfan_roles_seconds(void)
{
	const uint64_t seen = rxfan_quit_seen_tsc();
	const uint64_t end = seen != 0 ? seen : roles_end_tsc;

	return (double)(end - roles_launch_tsc) / (double)rte_get_tsc_hz();
}

int rxfan_launch_one_lcore(void *arg)
{
	(void)arg;
	rxfan_main_loop();
	return 0;
}

void rxfan_main_loop(void)
{
	const unsigned int lcore_id = rte_lcore_id();

	if (lcore_id == RXFAN_STATS_LCORE)
		stats_loop();
	else if (lcore_id < RXFAN_STATS_LCORE)
		rx_loop(lcore_id);
	else
		tx_loop();
	if (rxfan_cfg.drain)
		rxfan_drain_role_done(lcore_id);
}

/* The burst's frames of the test flows, for the window. */
static void count_own(uint16_t queue, const struct rxfan_burst_tuples *tuples, uint16_t n)
{
	uint64_t own = 0;

	for (uint16_t i = 0; i < n; i++)
		own += tuples->found[i] && rxfan_is_test_flow(tuples->tuple[i]);
	if (own != 0)
		__atomic_store_n(&rxfan_own_received[queue].n, rxfan_own_received[queue].n + own,
				 __ATOMIC_RELAXED);
}

/* One burst from the queue, counted and freed; returns how many. */
static __rte_always_inline uint16_t rx_burst(uint16_t queue, uint64_t *received)
{
	struct rte_mbuf *pkts_burst[RXFAN_BURST_SIZE];
	const uint16_t nb_rx = rte_eth_rx_burst(RXFAN_PORT, queue, pkts_burst,
						RXFAN_BURST_SIZE);

	/* The counters of all queues and sent share three cache lines;
	 * storing a 0 on every idle poll would pull the transmit lcore's line
	 * away from it all the time. */
	if (nb_rx == 0)
		return 0;
	*received += nb_rx;
	/* Both checks take the tuples read once for the burst. */
	if (rxfan_cfg.capture_dir != NULL || rxfan_cfg.verify) {
		struct rxfan_burst_tuples tuples;

		rxfan_tuples_of_burst(pkts_burst, nb_rx, &tuples);
		if (rxfan_count_own)
			count_own(queue, &tuples, nb_rx);
		if (rxfan_cfg.capture_dir != NULL)
			rxfan_capture_burst(queue, &tuples, nb_rx);
		if (rxfan_cfg.verify)
			rxfan_verify_burst(queue, pkts_burst, &tuples, nb_rx);
	}
	rte_pktmbuf_free_bulk(pkts_burst, nb_rx);
	return nb_rx;
}

/* rx_loop under --idle sleep: a run of empty polls ends in a short sleep,
 * during the drain too. */
static void rx_loop_sleeping(uint16_t queue, uint64_t *received)
{
	uint32_t empty_run = 0;

	rxfan_idle_tight_timers();
	while (!force_quit) {
		if (rx_burst(queue, received) != 0)
			empty_run = 0;
		else
			rxfan_idle_empty_poll(queue, &empty_run);
	}
	rxfan_quit_seen();
	if (!rxfan_cfg.drain)
		return;
	while (!rxfan_drain_is_over()) {
		if (rx_burst(queue, received) != 0) {
			empty_run = 0;
			continue;
		}
		rxfan_drain_empty_poll(queue);
		rxfan_idle_empty_poll(queue, &empty_run);
	}
}

/* The traffic time ends when the quit flag is seen, before any drain. */
void rx_loop(unsigned int lcore_id)
{
	const uint16_t queue = (uint16_t)lcore_id;
	uint64_t *received = &port_statistics[RXFAN_PORT].received[queue];

	rte_log(RTE_LOG_INFO, RTE_LOGTYPE_USER1,
		"RXFAN: entering main loop on lcore %u\n", lcore_id);

	if (rxfan_cfg.idle == RXFAN_IDLE_SLEEP) {
		rx_loop_sleeping(queue, received);
		return;
	}
	while (!force_quit)
		rx_burst(queue, received);
	rxfan_quit_seen();
	if (!rxfan_cfg.drain)
		return;
	while (!rxfan_drain_is_over())
		if (rx_burst(queue, received) == 0)
			rxfan_drain_empty_poll(queue);
}

/* Transmit queue 0 has no lock, so only one lcore may send on it. */
static unsigned int transmit_lcore(void)
{
	for (unsigned int id = RXFAN_STATS_LCORE + 1; id < RTE_MAX_LCORE; id++)
		if (rte_lcore_is_enabled(id))
			return id;
	return RTE_MAX_LCORE;
}

static unsigned int count_built(struct rte_mbuf *const pkts[RXFAN_NB_TX_PKTS])
{
	unsigned int n = 0;

	while (n < RXFAN_NB_TX_PKTS && pkts[n] != NULL)
		n++;
	return n;
}

/* On every segment of a chained frame: the driver's free of the frame
 * drops a reference of each. */
static void refcnt_add(struct rte_mbuf **pkts, uint16_t n, int16_t v)
{
	for (uint16_t i = 0; i < n; i++)
		for (struct rte_mbuf *seg = pkts[i]; seg != NULL; seg = seg->next)
			rte_mbuf_refcnt_update(seg, v);
}

/* Driver references handed out at a time, in passes' worth: a pass ends only
 * when the driver has accepted every frame once, so each pass uses up
 * exactly one reference per frame, and an offer the driver refuses uses none.
 * Giving them in advance keeps a store to every frame's reference count out
 * of each burst; that store, just before the driver's atomic decrement of
 * the same count, cost a fifth of the transmit rate. */
#define TX_REF_PASSES 64

/* Whether the pass has stalled: called for a refused burst once the quit
 * flag is set, with the time of the first such refusal since the driver last
 * accepted a frame (0: none yet). Only refused bursts read the counter. */
static bool tx_stalled(uint64_t *refused_since, uint64_t stall_cycles)
{
	const uint64_t now = rte_rdtsc();

	if (*refused_since == 0) {
		*refused_since = now;
		return false;
	}
	return now - *refused_since >= stall_cycles;
}

/* The role holds one reference to each of its 1024 frames for its whole
 * life, and the driver gets one more for every frame it accepts. The
 * driver's free after transmission thus only drops its own reference, and no
 * frame returns to the pool while it is sent again in the next pass. */
void tx_loop(void)
{
	struct rte_mbuf *pkts[RXFAN_NB_TX_PKTS];
	const unsigned int lcore_id = rte_lcore_id();
	const unsigned int tx_lcore = transmit_lcore();
	const uint64_t stall_cycles = rte_get_tsc_hz() * RXFAN_TX_STALL_US / 1000000;
	uint64_t *sent = &port_statistics[RXFAN_PORT].sent;
	uint32_t passes_left = 0; /* driver references each frame still has */
	uint32_t accepted = 0;
	uint64_t refused_since = 0;
	const bool gated = rxfan_gate_on;

	if (lcore_id != tx_lcore) {
		printf("Lcore %u: not transmitting, lcore %u is the transmit lcore\n",
		       lcore_id, tx_lcore);
		fflush(stdout);
		return;
	}

	memset(pkts, 0, sizeof(pkts));
	if (populate_pkts(pkts) < 0) {
		const unsigned int built = count_built(pkts);

		rte_pktmbuf_free_bulk(pkts, built);
		printf("Lcore %u: only %u of %u test frames built, nothing is sent\n",
		       lcore_id, built, RXFAN_NB_TX_PKTS);
		fflush(stdout);
		return;
	}
	fflush(stdout);
	if (rxfan_cfg.verify)
		rxfan_verify_learn(pkts);
	if (gated)
		rxfan_gate_start();
	rxfan_rekey_start();

	while (!force_quit) {
		if (passes_left == 0) {
			refcnt_add(pkts, RXFAN_NB_TX_PKTS, TX_REF_PASSES);
			passes_left = TX_REF_PASSES;
		}
		accepted = 0;
		while (accepted < RXFAN_NB_TX_PKTS) {
			uint16_t n = (uint16_t)RTE_MIN(
				(uint32_t)RXFAN_BURST_SIZE,
				RXFAN_NB_TX_PKTS - accepted);

			rxfan_rekey_poll(*sent);
			if (gated) {
				n = rxfan_gate_room(*sent, n);
				if (n == 0) {
					if (force_quit)
						goto release;
					continue;
				}
			}
			const uint16_t k = rte_eth_tx_burst(RXFAN_PORT,
							    RXFAN_TX_QUEUE,
							    &pkts[accepted], n);

			if (unlikely(k == 0)) {
				if (force_quit &&
				    tx_stalled(&refused_since, stall_cycles))
					goto release;
				continue;
			}
			refused_since = 0;
			accepted += k;
			*sent += k;
			if (gated)
				rxfan_gate_sent(k);
		}
		passes_left--;
		accepted = 0;
	}
release:
	if (gated)
		rxfan_gate_end();
	rxfan_quit_seen();
	/* Frames accepted in a pass cut short have used this pass's
	 * reference already. */
	refcnt_add(pkts, (uint16_t)accepted, -(int16_t)(passes_left - 1));
	refcnt_add(pkts + accepted, (uint16_t)(RXFAN_NB_TX_PKTS - accepted),
		   -(int16_t)passes_left);
	rte_pktmbuf_free_bulk(pkts, RXFAN_NB_TX_PKTS);
}
