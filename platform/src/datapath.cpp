/* The card's data path, host to card: on transmit queue 0 the card takes
 * the frames and counts them, parses and classifies each (hash, queue, the
 * faults that act on routing, the hash and the frame), takes a reference to
 * it and puts a descriptor of it into its queue's c2h ring, then rings the
 * doorbell; with a latency, the descriptor goes in flight instead
 * (in_flight.cpp). The clone the host receives is made later, on the
 * queue's own lcore (handover.cpp). */
#include <algorithm>
#include <cstring>

#include <rte_ethdev.h>
#include <rte_mbuf.h>
#include <rte_prefetch.h>
#include <rte_ring.h>
#include <rte_ring_elem.h>

#include "card.h"
#include "rtl_engine.h"

namespace cardsim {

/* A fault's every Nth: counted per producer, so that the counter has one
 * writer and the data path no lock. */
static inline bool nth(producer &p, uint32_t n)
{
	return ++p.nth_count % n == 0;
}

/* The RSS engine's verdict on one frame: its descriptor and its queue.
 * The RTL engine's is its result for the frame, r: its queue and its hash,
 * reported whenever the registers turn RSS on. */
template <bool rtl>
static inline unsigned classify(producer &p, rte_mbuf *m, const uint32_t tuple[3],
				const rss_result &r, c2h_desc &d)
{
	d.frame = m;
	d.tuple[0] = tuple[0];
	d.tuple[1] = tuple[1];
	d.tuple[2] = tuple[2];
	if constexpr (rtl) {
		d.hash = r.hash;
		d.flags = p.rss.words != 0 ? desc_hash_valid : 0;
		return r.queue & (n_queues - 1);
	}
	if (rss_hash(p, tuple, &d.hash)) {
		d.flags = desc_hash_valid;
		return d.hash & (n_queues - 1);
	}
	d.hash = 0;
	d.flags = 0;
	return 0;
}

/* Fetches what putting frames into ring r writes or reads that its
 * consumer last wrote: the producer's line, the consumer's tail and the
 * slots the next frames take. */
static inline void prefetch_ring(rte_ring *r)
{
	prefetch_for_write(&r->prod);
	rte_prefetch0(&r->cons);
	/* The elements follow the ring's header, as rte_ring_elem lays them. */
	const char *slots = reinterpret_cast<const char *>(r + 1);
	prefetch_for_write(slots + (size_t)(r->prod.head & r->mask) * sizeof(c2h_desc));
}

/* Puts the descriptors into ring r, each holding a reference to its frame
 * that the caller took; drops the references of what finds no room and
 * returns how many went in. */
static unsigned put_into_ring(rte_ring *r, const c2h_desc d[], unsigned n)
{
	unsigned in = rte_ring_enqueue_burst_elem(r, d, sizeof(c2h_desc), n, nullptr);
	for (unsigned i = in; i < n; i++)
		rte_pktmbuf_free(d[i].frame);
	return in;
}

/* corrupt:N's frame: a copy of m, from the pool m's data came from, with
 * one byte past its tuple changed, so that the copy lands where m would:
 * the last byte, or in a frame that ends with its ports the first (of the
 * destination MAC). m itself, the host's, is never written. Null when
 * there is no buffer for the copy. */
static rte_mbuf *damaged_copy(rte_mbuf *m)
{
	rte_mempool *pool = RTE_MBUF_CLONED(m) ? rte_mbuf_from_indirect(m)->pool : m->pool;
	if (rte_pktmbuf_data_room_size(pool) <= RTE_PKTMBUF_HEADROOM)
		return nullptr;
	rte_mbuf *copy = rte_pktmbuf_copy(m, pool, 0, UINT32_MAX);
	if (copy == nullptr)
		return nullptr;
	uint32_t tuple[3], ports_end = 0;
	parse_flow_tuple(copy, tuple, &ports_end);
	uint32_t at = copy->pkt_len > ports_end ? copy->pkt_len - 1 : 0;
	rte_mbuf *seg = copy;
	while (at >= seg->data_len) {
		at -= seg->data_len;
		seg = seg->next;
	}
	*rte_pktmbuf_mtod_offset(seg, uint8_t *, at) ^= 0xFF;
	return copy;
}

/* Sorted by queue into one array, which keeps the descriptors in a few
 * cache lines rather than spread over sixteen per-queue ones. */
template <unsigned most>
static __rte_always_inline landing land_in_rings(card &c, const c2h_desc staged[],
						 const uint8_t queue_of[], unsigned k,
						 const unsigned count[n_queues],
						 uint16_t &queues_used,
						 std::atomic<uint64_t> &packets)
{
	c2h_desc sorted[most];
	unsigned first[n_queues], next[n_queues];
	uint16_t used = 0;
	for (unsigned q = 0, at = 0; q < n_queues; at += count[q], q++) {
		first[q] = next[q] = at;
		if (count[q]) {
			used |= (uint16_t)(1u << q);
			if (!(queues_used & (1u << q)))
				prefetch_ring(c.queues[q].ring);
		}
	}
	for (unsigned i = 0; i < k; i++)
		sorted[next[queue_of[i]]++] = staged[i];
	queues_used = used;
	/* The frames are counted as c2h packets before the receive lcores can
	 * see them, so that no read of the counters finds the host holding
	 * more than the card counted. A ring with one feeder only gains room
	 * until its enqueue, so what fits now is what goes in; into a ring
	 * the line side feeds too, frames are counted once they are in. */
	uint64_t sure = 0;
	unsigned fits[n_queues];
	for (uint16_t u = used; u != 0; u &= (uint16_t)(u - 1)) {
		unsigned q = (unsigned)__builtin_ctz(u);
		rte_ring *r = c.queues[q].ring;
		fits[q] = 0;
		if (r->prod.sync_type == RTE_RING_SYNC_ST) {
			fits[q] = std::min(count[q], rte_ring_free_count(r));
			sure += fits[q];
		}
	}
	if (sure)
		packets.store(packets.load(std::memory_order_relaxed) + sure,
			      std::memory_order_release);
	landing l;
	uint64_t later = 0;
	for (; used != 0; used &= (uint16_t)(used - 1)) {
		unsigned q = (unsigned)__builtin_ctz(used);
		unsigned in = put_into_ring(c.queues[q].ring, sorted + first[q], count[q]);
		l.in += in;
		l.full += count[q] - in;
		later += in - std::min(in, fits[q]);
	}
	if (later)
		packets.store(packets.load(std::memory_order_relaxed) + later,
			      std::memory_order_relaxed);
	return l;
}

landing c2h_land(card &c, const c2h_desc d[], const uint8_t queue_of[], unsigned k,
		 const unsigned count[n_queues], uint16_t &queues_used,
		 std::atomic<uint64_t> &packets)
{
	return land_in_rings<max_burst>(c, d, queue_of, k, count, queues_used, packets);
}

/* The card with a fault or a latency is this same path with their steps
 * compiled in; without either none of them costs anything. The RTL engine
 * classifies the whole burst first, in one call; the model classifies each
 * frame in turn. Each frame is given the card's reference while its lines
 * are at hand; the descriptors then go into their rings, or with a latency
 * in flight. */
template <bool slow, bool rtl>
static void deliver_frames(card &c, producer &p, rte_mbuf *frames[],
			   const uint32_t (*tuples)[3], unsigned n)
{
	constexpr unsigned most = slow ? 2 * max_burst : max_burst;
	c2h_desc staged[most];
	uint8_t queue_of[most];
	unsigned count[n_queues] = {}, k = 0;
	uint32_t delivered = 0, dropped = 0;
	const card_fault fault = c.set.fault;

	rss_refresh(c, p);
	/* n is at most max_burst, as every caller's batch is. */
	rss_result engine_out[rtl ? max_burst : 1];
	if constexpr (rtl) {
		/* The frames of a burst a broken engine took stay in it. */
		if (!rtl_classify(p, tuples, n, engine_out))
			return;
	}
	for (unsigned i = 0; i < n; i++) {
		c2h_desc &d = staged[k];
		unsigned q = classify<rtl>(p, frames[i], tuples[i], engine_out[rtl ? i : 0], d);
		/* The descriptor holds a frame of the card's own, with the
		 * card's reference already. */
		bool owned = false;
		if constexpr (slow) {
			if (fault.kind == fault_kind::misroute && nth(p, fault.arg)) {
				q = (q + 1) & (n_queues - 1);
			} else if ((fault.kind == fault_kind::dead_queue && q == fault.arg) ||
				   (fault.kind == fault_kind::lose_counted && nth(p, fault.arg))) {
				delivered++;
				continue;
			} else if (fault.kind == fault_kind::flip && nth(p, fault.arg)) {
				/* The frame's data is the host's, shared read-only:
				 * only the record's copy of the tuple is damaged. */
				d.tuple[0] ^= flip_mask;
			} else if (fault.kind == fault_kind::bad_hash && nth(p, fault.arg)) {
				d.hash ^= bad_hash_mask;
			} else if (fault.kind == fault_kind::no_hash) {
				d.flags &= ~desc_hash_valid;
			} else if (fault.kind == fault_kind::short_drop &&
				   frames[i]->pkt_len < short_drop_len) {
				dropped++;
				continue;
			} else if (fault.kind == fault_kind::one_way &&
				   !first_direction(p, tuples[i])) {
				dropped++;
				continue;
			} else if (fault.kind == fault_kind::corrupt && nth(p, fault.arg)) {
				d.frame = damaged_copy(frames[i]);
				if (d.frame == nullptr) {
					dropped++;
					continue;
				}
				owned = true;
			}
		}
		if (!owned)
			rte_pktmbuf_refcnt_update(d.frame, 1);
		queue_of[k++] = (uint8_t)q;
		count[q]++;
		if constexpr (slow) {
			/* Delivered twice: a second descriptor, with a
			 * reference of its own. */
			if (fault.kind == fault_kind::dup && nth(p, fault.arg)) {
				rte_pktmbuf_refcnt_update(d.frame, 1);
				staged[k] = d;
				queue_of[k++] = (uint8_t)q;
				count[q]++;
			}
		}
	}
	bool in_flight = false;
	if constexpr (slow)
		in_flight = c.set.latency_us != 0;
	if (in_flight) {
		dropped += put_in_flight(c, p, staged, queue_of, k);
	} else {
		landing l = land_in_rings<most>(c, staged, queue_of, k, count, p.queues_used,
						p.count[c2h_packet]);
		dropped += l.full;
		if (l.in || delivered)
			ring_doorbell(p);
	}
	if (delivered)
		count_add(p, c2h_packet, delivered);
	if (dropped)
		count_add(p, c2h_error, dropped);
}

void deliver(card &c, producer &p, rte_mbuf *frames[], const uint32_t (*tuples)[3],
	     unsigned n)
{
	if (p.engine != nullptr) {
		if (c.slow_path)
			deliver_frames<true, true>(c, p, frames, tuples, n);
		else
			deliver_frames<false, true>(c, p, frames, tuples, n);
	} else if (c.slow_path) {
		deliver_frames<true, false>(c, p, frames, tuples, n);
	} else {
		deliver_frames<false, false>(c, p, frames, tuples, n);
	}
}

/* Host to card. The host's frames go on to the null device, which drops
 * the driver's reference; the card takes one of its own on every frame it
 * puts into a c2h ring, and never writes the host's frame otherwise, so a
 * host that keeps a reference keeps an intact frame. */
template <bool slow, bool rtl>
static uint16_t h2c_take(card &c, rte_mbuf *pkts[], uint16_t n)
{
	producer &p = c.host;
	const card_fault fault = c.set.fault;
	if constexpr (slow) {
		if (fault.kind == fault_kind::stall)
			return 0;
		/* The frames the card has no room in flight for stay the
		 * host's, as on a full h2c ring. */
		if (c.set.latency_us != 0) {
			n = (uint16_t)in_flight_fit(c, p, n);
			if (n == 0)
				return 0;
		}
	}
	/* The receiving lcores last wrote each frame's first cache line (the
	 * reference count, as they freed their clones of it), which holds
	 * the length the link counts: fetching them all for writing at once
	 * overlaps those misses, which the link, the parse, the card's
	 * reference and the null device's free would otherwise take one
	 * after the other. */
	const unsigned first_len = n < max_burst ? n : max_burst;
	for (unsigned i = 0; i < first_len; i++)
		prefetch_for_write(pkts[i]);
	/* What the link does not carry yet stays the host's. */
	n = link_admit(c.link, pkts, n);
	if (n == 0)
		return 0;
	if constexpr (slow) {
		/* The counter sticks; the card goes on taking and delivering.
		 * A lost frame is not counted at all. */
		uint64_t counted = count_load(p, h2c_packet);
		uint64_t room = counted < stuck_counter_limit ? stuck_counter_limit - counted : 0;
		uint64_t lost = 0;
		if (fault.kind == fault_kind::lose)
			lost = (p.nth_count + n) / fault.arg - p.nth_count / fault.arg;
		count_add(p, h2c_packet, fault.kind == fault_kind::stuck_counter
						 ? std::min<uint64_t>(n, room) : n - lost);
	} else {
		count_add(p, h2c_packet, n);
	}
	if (c.set.sink)
		return n;

	/* The rings this burst is likely to go to, while the frames are
	 * parsed: the receivers reach into a ring only once the doorbell has
	 * rung, so the lines stay here until the descriptors go in. */
	for (uint16_t left = p.queues_used; left != 0; left &= (uint16_t)(left - 1))
		prefetch_ring(c.queues[__builtin_ctz(left)].ring);

	uint32_t errors = 0;
	for (unsigned base = 0; base < n; base += max_burst) {
		unsigned len = n - base < max_burst ? n - base : max_burst;
		rte_mbuf *frames[max_burst];
		uint32_t tuples[max_burst][3];
		unsigned k = 0;
		/* The first batch was fetched before the link counted it. */
		if (base != 0)
			for (unsigned i = 0; i < len; i++)
				prefetch_for_write(pkts[base + i]);
		for (unsigned i = 0; i < len; i++) {
			rte_mbuf *m = pkts[base + i];
			/* The headers a few frames on, whose mbuf line has had
			 * time to come in. */
			if (i + 4 < len)
				rte_prefetch0(rte_pktmbuf_mtod(pkts[base + i + 4], const char *));
			/* Lost after it was counted (drop) or uncounted (lose):
			 * the null device frees the host's frame, and the card
			 * makes nothing of it. */
			if constexpr (slow) {
				if ((fault.kind == fault_kind::drop || fault.kind == fault_kind::lose) &&
				    nth(p, fault.arg))
					continue;
			}
			bool found;
			if constexpr (slow)
				found = parse_flow_tuple_faulty(m, tuples[k], fault.kind);
			else
				found = parse_flow_tuple(m, tuples[k]);
			if (found)
				frames[k++] = m;
			else
				errors++;
		}
		if (k)
			deliver_frames<slow, rtl>(c, p, frames, tuples, k);
	}
	if (errors)
		count_add(p, h2c_error, errors);
	return n;
}

uint16_t h2c_tx_callback(uint16_t, uint16_t, rte_mbuf *pkts[], uint16_t n, void *arg)
{
	card &c = *static_cast<card *>(arg);
	if (unlikely(c.host.engine != nullptr))
		return c.slow_path ? h2c_take<true, true>(c, pkts, n)
				   : h2c_take<false, true>(c, pkts, n);
	if (unlikely(c.slow_path))
		return h2c_take<true, false>(c, pkts, n);
	return h2c_take<false, false>(c, pkts, n);
}

} // namespace cardsim
