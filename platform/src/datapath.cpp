/* The card's data path: host to card on transmit queue 0 (take, parse, hash,
 * clone into a c2h ring) and card to host on each receive queue (hand over
 * from the ring, one dump-log record per frame), with the faults that act
 * on frames. */
#include <algorithm>
#include <cstring>

#include <rte_ethdev.h>
#include <rte_mbuf.h>
#include <rte_mbuf_dyn.h>
#include <rte_ring.h>

#include "card.h"

namespace cardsim {

static constexpr unsigned max_burst = 64;

static inline uint32_t *frame_tuple(const card &c, rte_mbuf *m)
{
	return RTE_MBUF_DYNFIELD(m, c.tuple_field, uint32_t *);
}

/* A fault's every Nth: counted per producer, so that the counter has one
 * writer and the data path no lock. */
static inline bool nth(producer &p, uint32_t n)
{
	return ++p.nth_count % n == 0;
}

/* The card with a fault is this same path with the fault's steps compiled
 * in; without one none of them costs anything. */
template <bool faulty>
static void deliver_frames(card &c, producer &p, rte_mbuf *frames[],
			   const uint32_t (*tuples)[3], unsigned n)
{
	constexpr unsigned per_queue_max = faulty ? 2 * max_burst : max_burst;
	rte_mbuf *per_queue[n_queues][per_queue_max];
	unsigned count[n_queues] = {};
	uint16_t used = 0;
	uint32_t delivered = 0, dropped = 0;
	const card_fault fault = c.set.fault;

	rss_refresh(c, p);
	for (unsigned i = 0; i < n; i++) {
		rte_mbuf *m = frames[i];
		uint32_t hash;
		unsigned q = 0;
		if (rss_hash(p, tuples[i], &hash)) {
			q = hash & (n_queues - 1);
			m->hash.rss = hash;
			m->ol_flags |= RTE_MBUF_F_RX_RSS_HASH;
		} else {
			m->ol_flags &= ~RTE_MBUF_F_RX_RSS_HASH;
		}
		m->port = c.port;
		uint32_t *t = frame_tuple(c, m);
		t[0] = tuples[i][0];
		t[1] = tuples[i][1];
		t[2] = tuples[i][2];
		if constexpr (faulty) {
			if (fault.kind == fault_kind::misroute && nth(p, fault.arg)) {
				q = (q + 1) & (n_queues - 1);
			} else if (fault.kind == fault_kind::dead_queue && q == fault.arg) {
				rte_pktmbuf_free(m);
				delivered++;
				continue;
			} else if (fault.kind == fault_kind::flip && nth(p, fault.arg)) {
				/* The frame's data is the host's, shared read-only:
				 * only the record's copy of the tuple is damaged. */
				t[0] ^= flip_mask;
			}
		}
		per_queue[q][count[q]++] = m;
		used |= (uint16_t)(1u << q);
		if constexpr (faulty) {
			/* One buffer cannot sit in a ring twice: the second
			 * delivery is a clone of its own, the tuple field and
			 * the hash copied with it. */
			if (fault.kind == fault_kind::dup && nth(p, fault.arg)) {
				rte_mbuf *again = rte_pktmbuf_clone(m, c.clone_pool);
				if (again != nullptr)
					per_queue[q][count[q]++] = again;
				else
					dropped++;
			}
		}
	}
	while (used != 0) {
		unsigned q = (unsigned)__builtin_ctz(used);
		used &= (uint16_t)(used - 1);
		unsigned k = rte_ring_enqueue_burst(c.queues[q].ring, (void **)per_queue[q],
						    count[q], nullptr);
		delivered += k;
		if (k < count[q]) {
			dropped += count[q] - k;
			rte_pktmbuf_free_bulk(per_queue[q] + k, count[q] - k);
		}
	}
	if (delivered)
		count_add(p, c2h_packet, delivered);
	if (dropped)
		count_add(p, c2h_error, dropped);
}

void deliver(card &c, producer &p, rte_mbuf *frames[], const uint32_t (*tuples)[3],
	     unsigned n)
{
	if (c.set.fault.kind != fault_kind::none)
		deliver_frames<true>(c, p, frames, tuples, n);
	else
		deliver_frames<false>(c, p, frames, tuples, n);
}

/* Clones frames[0..n) into clones[], keeping each frame's tuple beside its
 * clone; a frame that gets no clone is left out. Returns how many clones
 * there are. The clone of a one-segment frame is a header from the card's
 * pool attached to it, which is what rte_pktmbuf_clone does; taking the
 * headers in one bulk call spares a pool access per frame, and the frame
 * by frame clone is the fallback when the pool cannot give them at once. */
static unsigned clone_frames(card &c, rte_mbuf *const frames[], rte_mbuf *clones[],
			     uint32_t (*tuples)[3], unsigned n)
{
	if (rte_pktmbuf_alloc_bulk(c.clone_pool, clones, n) == 0) {
		for (unsigned i = 0; i < n; i++) {
			if (frames[i]->nb_segs == 1) {
				rte_pktmbuf_attach(clones[i], frames[i]);
			} else {
				rte_pktmbuf_free(clones[i]);
				clones[i] = rte_pktmbuf_clone(frames[i], c.clone_pool);
			}
		}
	} else {
		for (unsigned i = 0; i < n; i++)
			clones[i] = rte_pktmbuf_clone(frames[i], c.clone_pool);
	}
	unsigned cloned = 0;
	for (unsigned i = 0; i < n; i++) {
		if (clones[i] == nullptr)
			continue;
		clones[cloned] = clones[i];
		if (cloned != i)
			memcpy(tuples[cloned], tuples[i], sizeof tuples[cloned]);
		cloned++;
	}
	return cloned;
}

/* Host to card. The host's frames go on to the null device, which frees
 * them; what the card delivers is a clone with its own metadata, so the
 * host's frame is never written and a host that keeps a reference keeps an
 * intact frame. */
template <bool faulty>
static uint16_t h2c_take(card &c, rte_mbuf *pkts[], uint16_t n)
{
	producer &p = c.host;
	const card_fault fault = c.set.fault;
	if constexpr (faulty) {
		if (fault.kind == fault_kind::stall)
			return 0;
		/* The counter sticks; the card goes on taking and delivering. */
		uint64_t counted = count_load(p, h2c_packet);
		uint64_t room = counted < stuck_counter_limit ? stuck_counter_limit - counted : 0;
		count_add(p, h2c_packet, fault.kind == fault_kind::stuck_counter
						 ? std::min<uint64_t>(n, room) : n);
	} else {
		count_add(p, h2c_packet, n);
	}
	if (c.set.sink)
		return n;

	uint32_t errors = 0, no_clone = 0;
	for (unsigned base = 0; base < n; base += max_burst) {
		unsigned len = n - base < max_burst ? n - base : max_burst;
		rte_mbuf *frames[max_burst], *clones[max_burst];
		uint32_t tuples[max_burst][3];
		unsigned k = 0;
		for (unsigned i = 0; i < len; i++) {
			rte_mbuf *m = pkts[base + i];
			/* Lost after it was counted: the null device frees the
			 * host's frame, and the card makes nothing of it. */
			if constexpr (faulty) {
				if (fault.kind == fault_kind::drop && nth(p, fault.arg))
					continue;
			}
			if (parse_flow_tuple(m, tuples[k]))
				frames[k++] = m;
			else
				errors++;
		}
		if (k == 0)
			continue;
		unsigned cloned = clone_frames(c, frames, clones, tuples, k);
		no_clone += k - cloned;
		if (cloned)
			deliver_frames<faulty>(c, p, clones, tuples, cloned);
	}
	if (errors)
		count_add(p, h2c_error, errors);
	if (no_clone)
		count_add(p, c2h_error, no_clone);
	return n;
}

uint16_t h2c_tx_callback(uint16_t, uint16_t, rte_mbuf *pkts[], uint16_t n, void *arg)
{
	card &c = *static_cast<card *>(arg);
	if (unlikely(c.set.fault.kind != fault_kind::none))
		return h2c_take<true>(c, pkts, n);
	return h2c_take<false>(c, pkts, n);
}

uint16_t c2h_rx_callback(uint16_t, uint16_t, rte_mbuf *pkts[], uint16_t n, uint16_t max,
			 void *arg)
{
	c2h_queue &cq = *static_cast<c2h_queue *>(arg);
	if (n >= max)
		return n;
	unsigned got = rte_ring_dequeue_burst(cq.ring, (void **)(pkts + n), max - n, nullptr);
	if (cq.dump_on) {
		for (unsigned i = 0; i < got; i++)
			dump_append(cq.dump, frame_tuple(the_card, pkts[n + i]));
	}
	return (uint16_t)(n + got);
}

} // namespace cardsim
