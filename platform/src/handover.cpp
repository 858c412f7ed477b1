/* The card's data path, card to host: the receive callback of each queue,
 * on that queue's lcore, hands over the frames its c2h ring holds, as clones
 * made there (their own metadata, the frame's data shared read-only, the
 * hash and port set), with one dump-log record per frame. */
#include <rte_ethdev.h>
#include <rte_mbuf.h>
#include <rte_ring.h>
#include <rte_ring_elem.h>
#include <rte_ring_peek.h>

#include <cstring>
#include <utility>

#include "card.h"

namespace cardsim {

/* rte_pktmbuf_attach of header mi to the direct one-segment frame m, the
 * clone taking over the reference the card holds on m rather than taking
 * one more: the atomics on the frame's reference count, whose cache line
 * the host's transmit lcore shares, go from two to none. The fields are
 * those rte_pktmbuf_attach sets for a frame with its data in the mbuf. */
static inline void attach_holding(rte_mbuf *mi, rte_mbuf *m)
{
	mi->priv_size = m->priv_size;
	mi->ol_flags = m->ol_flags | RTE_MBUF_F_INDIRECT;
	__rte_pktmbuf_copy_hdr(mi, m);
	mi->data_off = m->data_off;
	mi->data_len = m->data_len;
	rte_mbuf_iova_set(mi, rte_mbuf_iova_get(m));
	mi->buf_addr = m->buf_addr;
	mi->buf_len = m->buf_len;
	mi->next = nullptr;
	mi->pkt_len = mi->data_len;
	mi->nb_segs = 1;
}

/* Clones of d[0..n) into out[], in order; stops at the first frame that
 * gets none and returns how many there are. Frames whose clone took a
 * reference of its own, rather than the card's, go into release[], for the
 * card to drop its own. The clone of a direct one-segment frame is a header
 * from the card's pool attached to it; others are what rte_pktmbuf_clone
 * makes. Taking the headers in one bulk call spares a pool access per
 * frame, and frame by frame is the fallback when the pool cannot give them
 * at once. The headers come from, and go back to, this lcore's cache of the
 * pool, where the host frees what it received. */
static unsigned make_clones(rte_mempool *pool, const c2h_desc d[], rte_mbuf *out[], unsigned n,
			    rte_mbuf *release[], unsigned *n_release)
{
	const bool headers = rte_pktmbuf_alloc_bulk(pool, out, n) == 0;
	for (unsigned i = 0; i < n; i++) {
		rte_mbuf *m = d[i].frame;
		if (headers && RTE_MBUF_DIRECT(m) && m->nb_segs == 1) {
			attach_holding(out[i], m);
			continue;
		}
		if (headers)
			rte_pktmbuf_free(out[i]);
		out[i] = rte_pktmbuf_clone(m, pool);
		if (out[i] == nullptr) {
			if (headers)
				rte_pktmbuf_free_bulk(out + i + 1, n - i - 1);
			return i;
		}
		release[(*n_release)++] = m;
	}
	return n;
}

/* reorder:N: every Nth frame of the queue's handovers swaps places with
 * the next of its flow direction in the burst, so that the flow's frames
 * come out of order (frames of different flows may pass each other on any
 * card); one with none after it in its burst leaves the swap to the next
 * frame that has one. Clone and descriptor move together, so the card's log
 * records the order the host sees. */
static void reorder_handovers(c2h_queue &cq, c2h_desc d[], rte_mbuf *out[], unsigned k,
			      uint32_t n)
{
	for (unsigned i = 0; i < k; i++) {
		if (!cq.swap_due && ++cq.handovers % n != 0)
			continue;
		cq.swap_due = true;
		for (unsigned j = i + 1; j < k; j++) {
			if (memcmp(d[j].tuple, d[i].tuple, sizeof d[i].tuple) == 0) {
				std::swap(d[i], d[j]);
				std::swap(out[i], out[j]);
				cq.swap_due = false;
				break;
			}
		}
	}
}

/* stale:N: every Nth handover gives a clone of the queue's previous frame
 * again in place of the one its descriptor holds, with this one's hash, and
 * the card's log records the frame the descriptor holds. The card keeps a
 * reference to the last frame it took for a handover; the counters stay
 * exact. Without a buffer for the stale clone the right one goes. */
static void stale_handovers(rte_mempool *pool, c2h_queue &cq, const c2h_desc d[],
			    rte_mbuf *out[], unsigned k, uint32_t n)
{
	for (unsigned i = 0; i < k; i++) {
		if (++cq.handovers % n == 0 && cq.previous != nullptr) {
			rte_mbuf *again = rte_pktmbuf_clone(cq.previous, pool);
			if (again != nullptr) {
				rte_pktmbuf_free(out[i]);
				out[i] = again;
			}
		}
		take_reference(d[i].frame);
		if (cq.previous != nullptr)
			rte_pktmbuf_free(cq.previous);
		cq.previous = d[i].frame;
	}
}

/* A frame that gets no clone stays in the ring, first in line: the ring
 * then fills and the frames after it count as c2h errors where they find
 * no room, as on a card whose host gives it no buffers. */
static unsigned hand_over(card &c, c2h_queue &cq, rte_mbuf *out[], unsigned want, bool *left)
{
	c2h_desc d[max_burst];
	unsigned got = rte_ring_dequeue_burst_elem_start(cq.ring, d, sizeof(c2h_desc), want,
							  nullptr);
	/* An empty poll writes nothing: the consumer's line is the one the
	 * producer reads for the room left, and a store on every poll would
	 * take it away from the producer each time. */
	if (got == 0)
		return 0;
	/* The frames' first lines were last written on the host's transmit
	 * lcore: fetched all at once, before the clone headers are taken, those
	 * misses overlap instead of stalling the attach of each clone. */
	for (unsigned i = 0; i < got; i++)
		prefetch_for_write(d[i].frame);
	rte_mbuf *release[max_burst];
	unsigned n_release = 0;
	unsigned k = make_clones(c.clone_pool, d, out, got, release, &n_release);
	rte_ring_dequeue_elem_finish(cq.ring, k);
	*left = k < got;
	if (unlikely(c.slow_path)) {
		if (c.set.fault.kind == fault_kind::reorder)
			reorder_handovers(cq, d, out, k, c.set.fault.arg);
		else if (c.set.fault.kind == fault_kind::stale)
			stale_handovers(c.clone_pool, cq, d, out, k, c.set.fault.arg);
	}
	for (unsigned i = 0; i < k; i++) {
		rte_mbuf *m = out[i];
		if (d[i].flags & desc_hash_valid) {
			m->hash.rss = d[i].hash;
			m->ol_flags |= RTE_MBUF_F_RX_RSS_HASH;
		} else {
			m->ol_flags &= ~RTE_MBUF_F_RX_RSS_HASH;
		}
		m->port = c.port;
		if (cq.dump_on)
			dump_append(cq.dump, d[i].tuple);
	}
	if (n_release)
		rte_pktmbuf_free_bulk(release, n_release);
	return k;
}

uint16_t c2h_rx_callback(uint16_t, uint16_t, rte_mbuf *pkts[], uint16_t n, uint16_t max,
			 void *arg)
{
	c2h_queue &cq = *static_cast<c2h_queue *>(arg);
	card &c = the_card;
	/* A doorbell rings after its frames' ring tails were published, so
	 * one seen to have rung shows those frames in the rings. */
	const uint32_t host = c.host.doorbell.load(std::memory_order_acquire);
	const uint32_t line = c.line.doorbell.load(std::memory_order_acquire);
	if (!cq.pending && host == cq.seen[0] && line == cq.seen[1])
		return n;
	cq.seen[0] = host;
	cq.seen[1] = line;
	cq.pending = false;
	while (n < max) {
		unsigned want = (unsigned)(max - n) < max_burst ? (unsigned)(max - n) : max_burst;
		bool left = false;
		unsigned k = hand_over(c, cq, pkts + n, want, &left);
		n = (uint16_t)(n + k);
		if (left) {
			cq.pending = true;
			break;
		}
		if (k < want)
			break;
	}
	if (n >= max)
		cq.pending = true;
	return n;
}

} // namespace cardsim
