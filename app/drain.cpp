/* rxfan's drained close-down (--drain): after the transmit role's last pass
 * the receive roles go on polling while one lcore watches the card until it
 * has settled, or until the time limit, so that the counters read at the end
 * hold every frame the card was still working on. */
#include <stdio.h>
#include <string.h>

#include <rte_cycles.h>
#include <rte_lcore.h>

#include "accel.h"
#include "drain.h"
#include "ports.h"
#include "rxfan.h"

/* Who takes part, fixed on the main lcore before the launch: the lcore that
 * watches (RTE_MAX_LCORE: none), the transmit lcore whose end starts the
 * clock (RTE_MAX_LCORE: none), and the queues whose receive roles drain. */
static unsigned int watcher_lcore = RTE_MAX_LCORE;
static unsigned int sender_lcore = RTE_MAX_LCORE;
static uint32_t draining_queues;

/* One writer each: sending_over the transmit lcore (or the start of the
 * drain when there is none), drain_over the watcher (or the start when there
 * is none). Release and acquire make sent final for the watcher, and the
 * outcome visible to whoever sees the drain over. */
static bool sending_over;
static bool drain_over;

/* Empty polls of each queue's receive role during the drain; each counter
 * has its receive lcore as its one writer, on a cache line of its own. */
struct empty_polls {
	uint64_t n;
} __rte_cache_aligned;
static struct empty_polls empty_polls[RXFAN_NB_RX_QUEUES];

struct rxfan_drain_outcome rxfan_drain;

/* The statistics lcore reads the card's counters all run long, so it
 * watches when it runs; else the transmit lcore, after its last pass. */
void rxfan_drain_prepare(unsigned int tx_lcore)
{
	uint32_t rx_queues = 0;

	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		if (rte_lcore_is_enabled(q))
			rx_queues |= UINT32_C(1) << q;
	rxfan_drain_begin(rx_queues, tx_lcore < RTE_MAX_LCORE);
	sender_lcore = tx_lcore;
	watcher_lcore = rte_lcore_is_enabled(RXFAN_STATS_LCORE) ? RXFAN_STATS_LCORE : tx_lcore;
	if (watcher_lcore == RTE_MAX_LCORE) {
		printf("No lcore %u or above to watch the card: the close-down does not wait for it\n",
		       RXFAN_STATS_LCORE);
		__atomic_store_n(&drain_over, true, __ATOMIC_RELEASE);
	}
}

/* A drain of the receive roles of rx_queues (bit q: queue q's lcore runs);
 * with a sender, the clock starts when it calls rxfan_drain_sending_over. */
void rxfan_drain_begin(uint32_t rx_queues, bool sender)
{
	draining_queues = rx_queues;
	watcher_lcore = RTE_MAX_LCORE;
	sender_lcore = RTE_MAX_LCORE;
	memset(empty_polls, 0, sizeof(empty_polls));
	rxfan_drain = {};
	__atomic_store_n(&sending_over, !sender, __ATOMIC_RELEASE);
	__atomic_store_n(&drain_over, false, __ATOMIC_RELEASE);
}

void rxfan_drain_role_done(unsigned int lcore_id)
{
	if (lcore_id == sender_lcore)
		rxfan_drain_sending_over();
	if (lcore_id == watcher_lcore)
		rxfan_drain_watch();
}

void rxfan_drain_sending_over(void)
{
	__atomic_store_n(&sending_over, true, __ATOMIC_RELEASE);
}

bool rxfan_drain_is_over(void)
{
	return __atomic_load_n(&drain_over, __ATOMIC_ACQUIRE);
}

void rxfan_drain_empty_poll(uint16_t queue)
{
	uint64_t *n = &empty_polls[queue].n;

	__atomic_store_n(n, __atomic_load_n(n, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
}

/* What must stand still: the card's c2h counters and what the host took;
 * and what must balance: the frames the card took against those it
 * accounted for. */
struct card_view {
	uint32_t h2c_packet;
	uint32_t h2c_error;
	uint32_t c2h_packet;
	uint32_t c2h_error;
	uint64_t received;
};

static struct card_view look(void)
{
	const struct port_counters *st = &port_statistics[RXFAN_PORT];
	struct card_view v;
	const struct hw_counters hw = rxfan_read_hw_counters();

	v.h2c_packet = hw.h2c_packet;
	v.h2c_error = hw.h2c_error;
	v.c2h_packet = hw.c2h_packet;
	v.c2h_error = hw.c2h_error;
	v.received = 0;
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		v.received += __atomic_load_n(&st->received[q], __ATOMIC_RELAXED);
	return v;
}

static bool moved(const struct card_view &a, const struct card_view &b)
{
	return a.c2h_packet != b.c2h_packet || a.c2h_error != b.c2h_error ||
	       a.received != b.received;
}

/* Still counters do not show frames in flight: when the host's sending
 * paused for longer than the still time before its last frames, a card
 * whose latency is longer still has nothing to count for a while, and yet
 * holds those frames. Every frame the card took from the host (h2c packets
 * less the h2c errors, which it drops at once) ends as a c2h packet or a
 * c2h error; while fewer are accounted for, some are in flight. Line-side
 * frames only add to the c2h counts. The counters have 32 bits, so the
 * two compare by their difference. */
static bool nothing_in_flight(const struct card_view &v)
{
	const uint32_t took = v.h2c_packet - v.h2c_error;
	const uint32_t accounted = v.c2h_packet + v.c2h_error;

	return (int32_t)(accounted - took) >= 0;
}

/* Frames the card counted as delivered that no receive role has taken are
 * still in the rings; received has 64 bits and compares modulo 2^32. The
 * line side's frames are in both counts. */
static bool delivered_all_received(const struct card_view &v)
{
	return v.c2h_packet == (uint32_t)v.received;
}

static void count_empty_polls(uint64_t polls[RXFAN_NB_RX_QUEUES])
{
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		polls[q] = __atomic_load_n(&empty_polls[q].n, __ATOMIC_RELAXED);
}

/* Whether every draining queue was polled empty twice since `since`: a
 * still count proves nothing about a ring whose lcore has not run, and the
 * first empty poll may have begun before the last frame landed. */
static bool queues_seen_empty(const uint64_t since[RXFAN_NB_RX_QUEUES])
{
	uint64_t now[RXFAN_NB_RX_QUEUES];

	count_empty_polls(now);
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		if ((draining_queues >> q & 1) != 0 && now[q] < since[q] + 2)
			return false;
	return true;
}

/* The card took every frame sent once its h2c packet counter equals sent;
 * the counter has 32 bits and sent 64, so they compare modulo 2^32. It has
 * settled once, besides, it accounts for every frame it took, the host has
 * received every frame it delivered, and all of it has stood still. The
 * wait sleeps between looks, leaving the CPU to the receive roles. */
void rxfan_drain_watch(void)
{
	const uint64_t hz = rte_get_tsc_hz();
	const uint64_t still_cycles = hz * RXFAN_DRAIN_STILL_MS / 1000;
	const uint64_t limit_cycles = hz * RXFAN_DRAIN_LIMIT_MS / 1000;
	uint64_t polls_at_change[RXFAN_NB_RX_QUEUES];
	bool settled = false;

	while (!__atomic_load_n(&sending_over, __ATOMIC_ACQUIRE))
		rte_delay_us_sleep(RXFAN_DRAIN_POLL_US);

	const uint64_t start = rte_rdtsc();
	const uint32_t sent = (uint32_t)port_statistics[RXFAN_PORT].sent;
	struct card_view last = look();
	uint64_t changed = start;
	uint64_t now = start;

	count_empty_polls(polls_at_change);
	for (;;) {
		const struct card_view v = look();

		now = rte_rdtsc();
		if (moved(v, last)) {
			changed = now;
			count_empty_polls(polls_at_change);
		}
		last = v;
		if (v.h2c_packet == sent && now - changed >= still_cycles &&
		    nothing_in_flight(v) && delivered_all_received(v) &&
		    queues_seen_empty(polls_at_change)) {
			settled = true;
			break;
		}
		if (now - start >= limit_cycles)
			break;
		rte_delay_us_sleep(RXFAN_DRAIN_POLL_US);
	}
	rxfan_drain.settled = settled;
	rxfan_drain.seconds = (double)(now - start) / (double)hz;
	__atomic_store_n(&drain_over, true, __ATOMIC_RELEASE);
}
