/* The card's frames in flight, with CARDSIM_LATENCY_US=N: as on a real DMA
 * engine, a frame the card has classified reaches its c2h ring N µs after
 * the card took it, and only then counts as a c2h packet, or as a c2h error
 * when the ring is full. Each producer puts its descriptors, stamped with
 * the time they are due, into a FIFO of its own; a thread of the card's
 * own, the DMA engine, puts what is due into the rings, counts it and rings
 * the producer's doorbell. Frames in flight so arrive after the host has
 * stopped sending, and whether anyone polls their queue or not. */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/prctl.h>

#include <rte_cycles.h>
#include <rte_ethdev.h>
#include <rte_lcore.h>
#include <rte_mbuf.h>
#include <rte_ring.h>
#include <rte_ring_elem.h>
#include <rte_ring_peek.h>

#include "card.h"

namespace cardsim {

struct in_flight_entry {
	c2h_desc d;
	uint64_t due;	/* TSC */
	uint32_t queue;
	uint32_t pad;
};

struct dma_engine {
	pthread_t thread;
	std::atomic<bool> stop{false};
	/* The queues the last frames of each producer went to, the prefetch
	 * hint that each producer keeps for itself on its own path. */
	uint16_t queues_used[2] = {};
};

/* The longest the engine sleeps: it looks at its stop flag this often. */
static constexpr unsigned longest_sleep_us = 1000;

static producer *producers(card &c, unsigned i)
{
	return i == 0 ? &c.host : &c.line;
}

int in_flight_setup(card &c)
{
	static unsigned made;
	const bool line = c.set.flows > 0;
	c.latency_cycles = rte_get_tsc_hz() * c.set.latency_us / 1000000;
	for (unsigned i = 0; i < (line ? 2u : 1u); i++) {
		char name[RTE_RING_NAMESIZE];
		snprintf(name, sizeof name, "cardsim%u_flight%u", made++, i);
		rte_ring *r = rte_ring_create_elem(name, sizeof(in_flight_entry), in_flight_max,
						   rte_eth_dev_socket_id(c.port),
						   RING_F_EXACT_SZ | RING_F_SP_ENQ | RING_F_SC_DEQ);
		if (r == nullptr) {
			CARD_LOG(ERR, "in-flight FIFO of %u frames: %s\n", in_flight_max,
				 rte_strerror(rte_errno));
			return -rte_errno;
		}
		producers(c, i)->in_flight = r;
	}
	return 0;
}

unsigned in_flight_fit(const card &c, const producer &p, unsigned n)
{
	/* dup puts two descriptors in flight for some frames. */
	unsigned per_frame = c.set.fault.kind == fault_kind::dup ? 2 : 1;
	return std::min(n, rte_ring_free_count(p.in_flight) / per_frame);
}

unsigned put_in_flight(card &c, producer &p, const c2h_desc d[], const uint8_t queue_of[],
		       unsigned k)
{
	in_flight_entry e[2 * max_burst];
	const uint64_t due = rte_rdtsc() + c.latency_cycles;
	for (unsigned i = 0; i < k; i++)
		e[i] = {d[i], due, queue_of[i], 0};
	unsigned in = rte_ring_enqueue_burst_elem(p.in_flight, e, sizeof e[0], k, nullptr);
	for (unsigned i = in; i < k; i++)
		rte_pktmbuf_free(d[i].frame);
	return k - in;
}

/* Puts the frames of p that are due by now into their rings, a burst at
 * most; lowers *next_due to the time the first frame left waits for.
 * Returns whether a whole burst was due, so that more may be. */
static bool land_due(card &c, producer &p, uint16_t &queues_used, uint64_t now,
		     uint64_t *next_due)
{
	in_flight_entry e[max_burst];
	unsigned got = rte_ring_dequeue_burst_elem_start(p.in_flight, e, sizeof e[0], max_burst,
							  nullptr);
	unsigned due = 0;
	while (due < got && e[due].due <= now)
		due++;
	rte_ring_dequeue_elem_finish(p.in_flight, due);
	if (due < got)
		*next_due = std::min(*next_due, e[due].due);
	if (due == 0)
		return false;
	c2h_desc d[max_burst];
	uint8_t queue_of[max_burst];
	unsigned count[n_queues] = {};
	for (unsigned i = 0; i < due; i++) {
		d[i] = e[i].d;
		queue_of[i] = (uint8_t)e[i].queue;
		count[e[i].queue]++;
	}
	landing l = c2h_land(c, d, queue_of, due, count, queues_used, p.landed[0]);
	if (l.in)
		ring_doorbell(p);
	if (l.full)
		p.landed[1].store(p.landed[1].load(std::memory_order_relaxed) + l.full,
				  std::memory_order_relaxed);
	return due == max_burst;
}

static void *dma_main(void *arg)
{
	card &c = *static_cast<card *>(arg);
	dma_engine &dma = *c.dma;
	const uint64_t hz = rte_get_tsc_hz();
	/* Wake-ups within a microsecond of the time asked for, rather than
	 * the 50 µs a thread's timer slack allows by default. */
	prctl(PR_SET_TIMERSLACK, 1000UL);
	while (!dma.stop.load(std::memory_order_relaxed)) {
		const uint64_t now = rte_rdtsc();
		/* Nothing in flight: what goes in now is due a latency on. */
		uint64_t next_due = now + c.latency_cycles;
		bool more = false;
		for (unsigned i = 0; i < 2; i++) {
			producer &p = *producers(c, i);
			if (p.in_flight != nullptr)
				more |= land_due(c, p, dma.queues_used[i], now, &next_due);
		}
		if (more)
			continue;
		const uint64_t later = rte_rdtsc();
		if (next_due <= later)
			continue;
		uint64_t us = (next_due - later) * 1000000 / hz + 1;
		rte_delay_us_sleep((unsigned)std::min<uint64_t>(us, longest_sleep_us));
	}
	return nullptr;
}

int in_flight_start(card &c)
{
	auto *dma = new dma_engine;
	c.dma = dma;
	int ret = rte_ctrl_thread_create(&dma->thread, "cardsim-dma", nullptr, dma_main, &c);
	if (ret != 0) {
		CARD_LOG(ERR, "DMA engine thread: %s\n", strerror(ret));
		delete dma;
		c.dma = nullptr;
		return -ret;
	}
	return 0;
}

void in_flight_stop(card &c)
{
	dma_engine *dma = c.dma;
	if (dma == nullptr)
		return;
	dma->stop.store(true, std::memory_order_relaxed);
	pthread_join(dma->thread, nullptr);
	delete dma;
	c.dma = nullptr;
}

void in_flight_release(card &c)
{
	for (unsigned i = 0; i < 2; i++) {
		producer &p = *producers(c, i);
		if (p.in_flight == nullptr)
			continue;
		in_flight_entry e;
		while (rte_ring_dequeue_elem(p.in_flight, &e, sizeof e) == 0)
			rte_pktmbuf_free(e.d.frame);
		rte_ring_free(p.in_flight);
		p.in_flight = nullptr;
	}
}

unsigned in_flight_count(const card &c)
{
	unsigned n = 0;
	for (const producer *p : {&c.host, &c.line})
		if (p->in_flight != nullptr)
			n += rte_ring_count(p->in_flight);
	return n;
}

} // namespace cardsim
