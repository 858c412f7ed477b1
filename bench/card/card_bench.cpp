/* Frames per second of 1450-byte frames through the card stand-in, beside
 * the bound of the same delivery without the card's logic, in one run:
 *   1. bound: the transmit lcore clones each frame and enqueues it into a
 *      ring of the c2h room; a receiving lcore dequeues and frees;
 *   2. card:  the transmit lcore offers the frames to port 0 as rxfan does
 *      (its own reference plus one per offer); the card parses, hashes and
 *      puts a reference into the queue's ring; receiving lcores drain their
 *      queues, the card's callback cloning each frame there, and free.
 *   3. bound with what the card path's transmit side does besides the card:
 *      the sender's reference per offer and the null device's free of it.
 * The phases take turns for several rounds (the host is shared and noisy);
 * the figure of each is the median over the rounds of the frames received
 * per second, and the cost per frame of the card against the bound.
 *
 * Flow f runs from source port 1000 + f, which spreads the flows over the
 * queues as rxfan's --flows does.
 *
 * usage: card_bench [seconds [flows [receivers [rounds [cpus]]]]] (defaults
 * 2, 1, 1, 5, and lcore i on the i-th CPU this process may use; cpus is a
 * comma list, one CPU per lcore: main, transmit, receivers); the card's
 * settings come from the environment as usual (CARDSIM_DUMP_MAX=0 turns the
 * dump logs off), but for the link, 1000 Gb/s unless CARDSIM_GBPS is set. */
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sched.h>

#include <rte_cycles.h>
#include <rte_eal.h>
#include <rte_ethdev.h>
#include <rte_launch.h>
#include <rte_lcore.h>
#include <rte_mbuf.h>
#include <rte_ring.h>

#include "qdma_regs.h"
#include "rig/card_port.h"
#include "rig/eal.h"
#include "rig/facts.h"

namespace {

constexpr unsigned n_frames = 1024, burst = 32, frame_len = 1450, n_queues = 16;

rte_mempool *pool;
rte_mbuf *frames[n_frames];
std::atomic<bool> stop;
std::atomic<unsigned> phase;	/* 1 bound, 2 card, 3 bound with the host's references */
rte_ring *bound_ring;
rte_mempool *bound_clones;
unsigned n_receivers = 1;

struct alignas(64) rx_count {
	std::atomic<uint64_t> n{0};
};
rx_count received[RTE_MAX_LCORE];

void build_frames(unsigned flows)
{
	for (unsigned i = 0; i < n_frames; i++) {
		rte_mbuf *m = rte_pktmbuf_alloc(pool);
		if (m == nullptr)
			rte_exit(1, "frame alloc failed at %u\n", i);
		uint8_t *f = (uint8_t *)rte_pktmbuf_append(m, frame_len);
		memset(f, 0, frame_len);
		f[12] = 0x08;
		f[14] = 0x45;
		f[16] = 0x05;
		f[17] = 0x9c;
		f[22] = 64;
		f[23] = 6;
		/* Under the rig's key, whose 16-bit halves repeat, a hash
		 * depends on the XOR of the tuple's 16-bit words, which these
		 * pairs of neighbouring addresses leave the same for every
		 * flow: the source port is what spreads them over the queues. */
		uint32_t flow = i % flows;
		uint32_t src = 0xC0A80000 + flow * 2, dst = 0xC0A80001 + flow * 2;
		uint16_t sport = (uint16_t)(1000 + flow);
		for (int b = 0; b < 4; b++) {
			f[26 + b] = (uint8_t)(src >> (24 - 8 * b));
			f[30 + b] = (uint8_t)(dst >> (24 - 8 * b));
		}
		f[34] = (uint8_t)(sport >> 8);
		f[35] = (uint8_t)sport;
		f[37] = 0x50;
		f[46] = 0x50;
		f[47] = 0x02;
		for (unsigned j = 64; j < frame_len; j++)
			f[j] = (uint8_t)(j * 13);
		frames[i] = m;
	}
}

rx_count offered;

/* The sender hands out its references to the frames in advance, as rxfan
 * does: ref_passes passes' worth at a time, each pass using up one per frame. */
constexpr unsigned ref_passes = 64;

void give_refs(unsigned &left)
{
	if (left == 0) {
		for (unsigned i = 0; i < n_frames; i++)
			rte_mbuf_refcnt_update(frames[i], ref_passes);
		left = ref_passes;
	}
}

/* A sender stopped between passes takes back what it has not used up. */
void take_back_refs(unsigned left)
{
	for (unsigned i = 0; i < n_frames; i++)
		rte_mbuf_refcnt_update(frames[i], -(int16_t)left);
}

/* with_refs adds what the transmit side of the card path does to each frame
 * besides the card's logic: the sender's references and the null device's
 * free of each. */
void tx_bound(bool with_refs)
{
	rte_mbuf *clones[burst];
	uint64_t sent = 0;
	unsigned left = 0;
	while (!stop.load(std::memory_order_relaxed)) {
		if (with_refs)
			give_refs(left);
		for (unsigned i = 0; i < n_frames; i += burst) {
			unsigned k = 0;
			for (unsigned j = 0; j < burst; j++) {
				rte_mbuf *c = rte_pktmbuf_clone(frames[i + j], bound_clones);
				if (c != nullptr)
					clones[k++] = c;
			}
			if (with_refs)
				for (unsigned j = 0; j < burst; j++)
					rte_pktmbuf_free(frames[i + j]);
			sent += burst;
			offered.n.store(sent, std::memory_order_relaxed);
			unsigned e = rte_ring_enqueue_burst(bound_ring, (void **)clones, k, nullptr);
			if (e < k)
				rte_pktmbuf_free_bulk(clones + e, k - e);
		}
		if (with_refs)
			left--;
	}
	if (with_refs)
		take_back_refs(left);
}

void tx_card()
{
	uint64_t sent = 0;
	unsigned left = 0;
	while (!stop.load(std::memory_order_relaxed)) {
		give_refs(left);
		for (unsigned i = 0; i < n_frames;) {
			unsigned n = std::min(burst, n_frames - i);
			uint16_t k = rte_eth_tx_burst(0, 0, frames + i, (uint16_t)n);
			i += k;
			sent += k;
			offered.n.store(sent, std::memory_order_relaxed);
		}
		left--;
	}
	take_back_refs(left);
}

void rx_loop(unsigned index)
{
	rte_mbuf *pkts[burst];
	rx_count &cnt = received[index];
	while (!stop.load(std::memory_order_relaxed)) {
		if (phase.load(std::memory_order_relaxed) != 2) {
			if (index != 0)
				continue;
			unsigned n = rte_ring_dequeue_burst(bound_ring, (void **)pkts, burst, nullptr);
			if (n) {
				rte_pktmbuf_free_bulk(pkts, n);
				cnt.n.store(cnt.n.load(std::memory_order_relaxed) + n,
					    std::memory_order_relaxed);
			}
		} else {
			for (unsigned q = index; q < n_queues; q += n_receivers) {
				uint16_t n = rte_eth_rx_burst(0, (uint16_t)q, pkts, burst);
				if (n) {
					rte_pktmbuf_free_bulk(pkts, n);
					cnt.n.store(cnt.n.load(std::memory_order_relaxed) + n,
						    std::memory_order_relaxed);
				}
			}
		}
	}
}

int worker(void *arg)
{
	unsigned role = (unsigned)(uintptr_t)arg;
	if (role == 0)
		phase.load() == 2 ? tx_card() : tx_bound(phase.load() == 3);
	else
		rx_loop(role - 1);
	return 0;
}

uint64_t total_received()
{
	uint64_t t = 0;
	for (auto &r : received)
		t += r.n.load(std::memory_order_relaxed);
	return t;
}

struct rates {
	double received, offered;
};

rates run_phase(unsigned which, double seconds)
{
	phase.store(which);
	stop.store(false);
	unsigned lcore, role = 0;
	std::vector<unsigned> used;
	RTE_LCORE_FOREACH_WORKER(lcore) {
		if (role > n_receivers)
			break;
		rte_eal_remote_launch(worker, (void *)(uintptr_t)role, lcore);
		used.push_back(lcore);
		role++;
	}
	rte_delay_ms(300);	/* warm-up: caches, rings, pools */
	uint64_t c0 = total_received(), o0 = offered.n.load(), t0 = rte_get_tsc_cycles();
	rte_delay_us_sleep((unsigned)(seconds * 1e6));
	uint64_t c1 = total_received(), o1 = offered.n.load(), t1 = rte_get_tsc_cycles();
	stop.store(true);
	for (unsigned l : used)
		rte_eal_wait_lcore(l);
	double per_s = (double)rte_get_tsc_hz() / (double)(t1 - t0);
	return {(double)(c1 - c0) * per_s, (double)(o1 - o0) * per_s};
}

/* The CPUs this process may run on: a host or a taskset need not start
 * them at 0. */
std::vector<unsigned> usable_cpus()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	std::vector<unsigned> cpus;
	if (sched_getaffinity(0, sizeof set, &set) == 0)
		for (unsigned c = 0; c < CPU_SETSIZE; c++)
			if (CPU_ISSET(c, &set))
				cpus.push_back(c);
	return cpus;
}

/* "a,b,c" -> "0@a,1@b,2@c"; returns the number of lcores in *n. */
std::string lcore_map(const std::string &list, unsigned *n)
{
	std::string map;
	unsigned id = 0;
	size_t pos = 0;
	while (pos <= list.size()) {
		size_t end = list.find(',', pos);
		if (end == std::string::npos)
			end = list.size();
		map += (map.empty() ? "" : ",") + std::to_string(id++) + "@" +
		       list.substr(pos, end - pos);
		pos = end + 1;
	}
	*n = id;
	return map;
}

void drain_everything()
{
	rte_mbuf *pkts[burst];
	unsigned n;
	while ((n = rte_ring_dequeue_burst(bound_ring, (void **)pkts, burst, nullptr)) > 0)
		rte_pktmbuf_free_bulk(pkts, n);
	for (uint16_t q = 0; q < n_queues; q++)
		while ((n = rte_eth_rx_burst(0, q, pkts, burst)) > 0)
			rte_pktmbuf_free_bulk(pkts, n);
}

} // namespace

int main(int argc, char **argv)
{
	double seconds = argc > 1 ? atof(argv[1]) : 2;
	unsigned flows = argc > 2 ? (unsigned)atoi(argv[2]) : 1;
	n_receivers = argc > 3 ? (unsigned)atoi(argv[3]) : 1;
	unsigned rounds = argc > 4 ? (unsigned)atoi(argv[4]) : 5;
	if (seconds <= 0 || flows < 1 || n_receivers < 1 || n_receivers > n_queues || rounds < 1) {
		fprintf(stderr, "usage: %s [seconds [flows [receivers 1-16 [rounds]]]]\n", argv[0]);
		return 2;
	}
	const unsigned lcores_needed = n_receivers + 2;
	std::string cpu_list = argc > 5 ? argv[5] : "";
	if (cpu_list.empty()) {
		std::vector<unsigned> cpus = usable_cpus();
		if (cpus.size() < lcores_needed) {
			fprintf(stderr, "needs %u CPUs, may use %zu\n", lcores_needed, cpus.size());
			return 2;
		}
		for (unsigned i = 0; i < lcores_needed; i++)
			cpu_list += (i ? "," : "") + std::to_string(cpus[i]);
	}
	unsigned n_lcores;
	rig::EalOptions eal;
	eal.mem = "1024";
	eal.vdevs = {"net_null0,no-rx=1"};
	eal.lcores = lcore_map(cpu_list, &n_lcores);
	if (n_lcores != lcores_needed) {
		fprintf(stderr, "cpus: %u given, %u needed\n", n_lcores, lcores_needed);
		return 2;
	}
	if (rig::start_eal(eal) < 0)
		rte_exit(1, "EAL init failed\n");

	pool = rte_pktmbuf_pool_create("bench_pool", 32767, 256, 0, 2176, 0);
	bound_clones = rte_pktmbuf_pool_create("bound_clones", 32767, 128, 0, 0, 0);
	bound_ring = rte_ring_create("bound_ring", 1024, 0, RING_F_EXACT_SZ | RING_F_SP_ENQ | RING_F_SC_DEQ);
	if (pool == nullptr || bound_clones == nullptr || bound_ring == nullptr)
		rte_exit(1, "pools or ring: %s\n", rte_strerror(rte_errno));
	if (rig::bring_up_card_port(0, pool, n_queues) != 0)
		rte_exit(1, "port 0 bring-up failed\n");
	/* The card's own cost is measured, not its link's pace: the fastest
	 * link unless the environment names one. */
	setenv("CARDSIM_GBPS", "1000", 0);
	int32_t c, u, b;
	if (rte_pmd_qdma_get_bar_details(0, &c, &u, &b) != 0)
		rte_exit(1, "card attach failed\n");
	rte_eth_dev *dev = qdma_port_dev(0);
	for (const rig::reg_write &w : rig::accel_writes)
		qdma_pci_write_reg(dev, u, w.offset, w.value);
	build_frames(flows);

	std::vector<rates> runs[4];
	for (unsigned r = 0; r < rounds; r++) {
		for (unsigned ph : {1u, 2u, 3u}) {
			runs[ph].push_back(run_phase(ph, seconds));
			drain_everything();
		}
	}
	auto median = [](std::vector<rates> v) {
		std::sort(v.begin(), v.end(),
			  [](const rates &a, const rates &b) { return a.received < b.received; });
		return v[v.size() / 2];
	};
	rates bound = median(runs[1]), card = median(runs[2]), refs = median(runs[3]);
	uint32_t c2h_err = qdma_pci_read_reg(dev, u, 0x10C);
	uint32_t c2h_pkt = qdma_pci_read_reg(dev, u, 0x108);

	printf("frames of %u bytes, %u flow(s), %u receiver(s), %.1f s per phase, median of %u rounds\n",
	       frame_len, flows, n_receivers, seconds, rounds);
	auto line = [](const char *what, rates r) {
		printf("%-44s %7.3f Mpps received (%6.1f ns/frame), %7.3f Mpps offered\n", what,
		       r.received / 1e6, 1e9 / r.received, r.offered / 1e6);
	};
	line("bound: clone + ring, free on receiver", bound);
	line("card: tx burst, card, rx burst, free", card);
	line("bound + sender's reference and null free", refs);
	for (unsigned ph : {1u, 2u, 3u}) {
		printf("  rounds of phase %u (Mpps):", ph);
		for (const rates &r : runs[ph])
			printf(" %.2f", r.received / 1e6);
		printf("\n");
	}
	printf("card / bound cost per frame: %.2f (target <= 1.50)\n", bound.received / card.received);
	printf("card vs 100 Gb/s line rate at 1450 bytes (8.4 Mpps): %.2fx\n",
	       card.received / 8.4e6);
	printf("card counters: c2h packet %u, c2h error %u\n", c2h_pkt, c2h_err);
	return 0;
}
