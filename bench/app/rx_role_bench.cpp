/* The cost a frame of rxfan's receive role, on one lcore, with its checks on
 * and off: rx_loop itself drains receive queue 0 of a port whose queues are
 * rings (DPDK's ring device), filled before each measurement with the test
 * frames that queue 0 carries under --flows 64, with the hash a card reports.
 * No card work runs on that lcore: a second lcore only watches the received
 * count and sets the quit flag once the ring is drained.
 *   1. two sources: copies, each frame in a buffer of its own as a DMA
 *      engine leaves them, which every check must read from memory; and
 *      clones sharing the sent frames' data, as the stand-in delivers them;
 *   2. rows: for each source, the role alone, with --verify, and with
 *      --verify --capture (no cap, into a temporary directory; its writer
 *      thread runs on a CPU of neither lcore);
 *   3. each row: the best of several rounds, nanoseconds a frame from the
 *      start of rx_loop to the last frame counted;
 *   4. the floor under the checks, for each source: the frames taken off
 *      the ring in bursts, every line of each read and the burst freed,
 *      with no role and no check around it;
 *   5. --verify under --frames all, --sizes imix and both, beside the
 *      default frame, from either source: the queue's frames of each set
 *      (those the card hashes), rebuilt and learnt anew.
 * Usage: rx_role_bench [rounds [frames]], 9 rounds of 4096 frames (four
 * rings' worth of descriptors, in the last-level cache as a DMA engine that
 * writes into it leaves them) by default. Goal: at most 100 ns a frame with
 * every check on, from either source, and with --verify under every frame
 * set within 15% of its cost under the default frame. */

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <rte_cycles.h>
#include <rte_eth_ring.h>
#include <rte_ethdev.h>
#include <rte_launch.h>
#include <rte_lcore.h>
#include <rte_mbuf.h>
#include <rte_prefetch.h>
#include <rte_ring.h>
#include <rte_thash.h>

#include "capture.h"
#include "config.h"
#include "flows.h"
#include "frame_mix.h"
#include "frame_tuple.h"
#include "frames.h"
#include "ports.h"
#include "quit.h"
#include "rig/card_run.h"
#include "rig/eal.h"
#include "rig/temp_dir.h"
#include "roles.h"
#include "rxfan.h"
#include "verify.h"

namespace {

constexpr uint16_t queue = 0;
constexpr double goal_ns = 100;
constexpr double mix_goal = 1.15; /* a mixed set's cost over the default frame's */

struct Row {
	const char *name;
	bool clones; /* the source: clones of the sent frames, else copies */
	bool verify, capture;
};

const Row rows[] = {
	{"copies: receive role alone", false, false, false},
	{"copies: --verify", false, true, false},
	{"copies: --verify --capture", false, true, true},
	{"clones: receive role alone", true, false, false},
	{"clones: --verify", true, true, false},
	{"clones: --verify --capture", true, true, true},
};

/* Set by the watcher: when the role had counted every frame. */
volatile uint64_t drained_tsc;
uint64_t frames_per_round;

int watch(void *)
{
	volatile uint64_t *received = &port_statistics[RXFAN_PORT].received[queue];
	while (*received < frames_per_round)
		rte_delay_us_block(2);
	drained_tsc = rte_rdtsc();
	force_quit = true;
	return 0;
}

/* The frames sent that a correct card puts on queue 0, in sending order. */
std::vector<struct rte_mbuf *> frames_of_queue(struct rte_mbuf *const sent[RXFAN_NB_TX_PKTS])
{
	std::vector<struct rte_mbuf *> v;
	for (unsigned i = 0; i < RXFAN_NB_TX_PKTS; i++) {
		uint32_t t[3];
		if (!rxfan_tuple_of_frame(sent[i], t))
			continue; /* the card drops it */
		if ((rte_softrss_be(t, 3, (const uint8_t *)rxfan_cfg.key) & (RXFAN_NB_RX_QUEUES - 1)) == queue)
			v.push_back(sent[i]);
	}
	return v;
}

bool fill(struct rte_ring *r, const std::vector<struct rte_mbuf *> &frames, uint64_t n, bool clones)
{
	for (uint64_t i = 0; i < n; i++) {
		struct rte_mbuf *src = frames[i % frames.size()];
		struct rte_mbuf *m = clones ? rte_pktmbuf_clone(src, rxfan_pktmbuf_pool)
					    : rte_pktmbuf_copy(src, rxfan_pktmbuf_pool, 0, UINT32_MAX);
		if (m == nullptr)
			return false;
		uint32_t t[3];
		rxfan_tuple_of_frame(src, t);
		m->hash.rss = rte_softrss_be(t, 3, (const uint8_t *)rxfan_cfg.key);
		m->ol_flags |= RTE_MBUF_F_RX_RSS_HASH;
		if (rte_ring_enqueue(r, m) != 0) {
			rte_pktmbuf_free(m);
			return false;
		}
	}
	return true;
}

/* One round: ns a frame, or a negative value when it could not run. */
double round_ns(struct rte_ring *r, const std::vector<struct rte_mbuf *> &frames, bool clones,
		unsigned watcher)
{
	if (!fill(r, frames, frames_per_round, clones))
		return -1;
	port_statistics[RXFAN_PORT].received[queue] = 0;
	force_quit = false;
	drained_tsc = 0;
	if (rte_eal_remote_launch(watch, nullptr, watcher) != 0)
		return -1;
	const uint64_t start = rte_rdtsc();
	rx_loop(queue);
	rte_eal_wait_lcore(watcher);
	return (double)(drained_tsc - start) * 1e9 / (double)rte_get_tsc_hz() / (double)frames_per_round;
}

/* The floor under the checks: the same frames taken off the same ring in
 * bursts, every line of each touched with one frame's lines fetched ahead,
 * as the compare reads them (the buffers eight ahead, as the tuple pass
 * fetches them), and freed; no check. ns a frame, or a negative
 * value when the ring could not be filled. */
double read_floor_ns(struct rte_ring *r, const std::vector<struct rte_mbuf *> &frames, bool clones)
{
	if (!fill(r, frames, frames_per_round, clones))
		return -1;
	volatile uint64_t sink = 0;
	const uint64_t start = rte_rdtsc();
	struct rte_mbuf *burst[RXFAN_BURST_SIZE];
	unsigned n;
	while ((n = rte_ring_dequeue_burst(r, (void **)burst, RXFAN_BURST_SIZE, nullptr)) != 0) {
		uint64_t sum = 0;
		for (unsigned i = 0; i < n && i < 8; i++)
			rte_prefetch0(burst[i]);
		for (unsigned i = 0; i <= n; i++) {
			if (i + 8 < n)
				rte_prefetch0(burst[i + 8]);
			if (i < n) {
				const char *p = rte_pktmbuf_mtod(burst[i], const char *);
				for (unsigned off = 0; off < burst[i]->data_len; off += RTE_CACHE_LINE_SIZE)
					rte_prefetch0(p + off);
			}
			if (i == 0)
				continue;
			const struct rte_mbuf *m = burst[i - 1];
			const char *p = rte_pktmbuf_mtod(m, const char *);
			for (unsigned off = 0; off < m->data_len; off += RTE_CACHE_LINE_SIZE)
				sum += *(const volatile uint8_t *)(p + off);
		}
		sink = sink + sum;
		rte_pktmbuf_free_bulk(burst, n);
	}
	return (double)(rte_rdtsc() - start) * 1e9 / (double)rte_get_tsc_hz() / (double)frames_per_round;
}

/* The ring device's queues are its rings already; ethdev still wants the
 * port configured, its queues set up and the port started. */
bool ring_port_started(unsigned socket)
{
	const struct rte_eth_conf conf = {};
	if (rte_eth_dev_configure(RXFAN_PORT, RXFAN_NB_RX_QUEUES, 1, &conf) != 0)
		return false;
	for (uint16_t q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		if (rte_eth_rx_queue_setup(RXFAN_PORT, q, 1024, socket, nullptr, rxfan_pktmbuf_pool) != 0)
			return false;
	return rte_eth_tx_queue_setup(RXFAN_PORT, 0, 1024, socket, nullptr) == 0 &&
	       rte_eth_dev_start(RXFAN_PORT) == 0;
}

/* The frames of one set, built and learnt as the transmit role does, in
 * place of those in sent; the queue's among them. */
std::vector<struct rte_mbuf *> frame_set(struct rte_mbuf *sent[RXFAN_NB_TX_PKTS], uint32_t shapes,
					 const std::vector<uint16_t> &sizes)
{
	rte_pktmbuf_free_bulk(sent, RXFAN_NB_TX_PKTS);
	memset(sent, 0, RXFAN_NB_TX_PKTS * sizeof(sent[0]));
	rxfan_cfg.shapes = shapes;
	rxfan_cfg.nb_sizes = (uint32_t)sizes.size();
	std::copy(sizes.begin(), sizes.end(), rxfan_cfg.sizes);
	rxfan_verify_prepare();
	if (populate_pkts(sent) < 0)
		return {};
	rxfan_verify_learn(sent);
	return frames_of_queue(sent);
}

struct MixRow {
	const char *name;
	uint32_t shapes;
	std::vector<uint16_t> sizes;
};

const MixRow mix_rows[] = {
	{"the default frame", RXFAN_SHAPE_BIT(RXFAN_SHAPE_TCP), {RXFAN_FRAME_LEN}},
	{"--frames all", RXFAN_SHAPES_ALL, {RXFAN_FRAME_LEN}},
	{"--sizes imix", RXFAN_SHAPE_BIT(RXFAN_SHAPE_TCP),
	 std::vector<uint16_t>(rxfan_imix, rxfan_imix + RXFAN_IMIX_LEN)},
	{"--frames all --sizes imix", RXFAN_SHAPES_ALL,
	 std::vector<uint16_t>(rxfan_imix, rxfan_imix + RXFAN_IMIX_LEN)},
};

uint64_t verify_failures(void)
{
	const struct rxfan_verify_counts &n = rxfan_verify_counts[queue];
	return n.n[RXFAN_VERIFY_WRONG_QUEUE] + n.n[RXFAN_VERIFY_WRONG_HASH] + n.n[RXFAN_VERIFY_CORRUPT] +
	       n.n[RXFAN_VERIFY_FOREIGN] + n.n[RXFAN_VERIFY_NO_TUPLE] + n.n[RXFAN_VERIFY_SHOULD_DROP];
}

} // namespace

int main(int argc, char **argv)
{
	const unsigned rounds = argc > 1 ? (unsigned)atoi(argv[1]) : 9;
	frames_per_round = argc > 2 ? strtoull(argv[2], nullptr, 10) : 4096;
	std::vector<int> c = rig::allowed_cpus();
	if (c.size() < 2 || rounds == 0 || frames_per_round == 0) {
		fprintf(stderr, "rx_role_bench: needs 2 CPUs (has %zu), rounds and frames above 0\n", c.size());
		return 2;
	}
	rig::EalOptions eo;
	eo.mem = "1024";
	eo.lcores = "0@" + std::to_string(c[0]) + ",1@" + std::to_string(c[1]);
	if (rig::start_eal(eo) < 0) {
		fprintf(stderr, "rx_role_bench: EAL start failed\n");
		return 1;
	}
	const unsigned socket = rte_socket_id();
	rxfan_pktmbuf_pool = rte_pktmbuf_pool_create("mbuf_pool", (unsigned)frames_per_round + 2048, RXFAN_MBUF_CACHE,
						     0, RXFAN_MBUF_DATA_ROOM, socket);
	struct rte_ring *rings[RXFAN_NB_RX_QUEUES];
	for (unsigned q = 0; q < RXFAN_NB_RX_QUEUES; q++) {
		const std::string name = "rx_ring" + std::to_string(q);
		rings[q] = rte_ring_create(name.c_str(), rte_align32pow2((uint32_t)frames_per_round + 1), socket,
					   RING_F_SP_ENQ | RING_F_SC_DEQ);
	}
	if (rxfan_pktmbuf_pool == nullptr || rings[queue] == nullptr ||
	    rte_eth_from_rings("rx_rings", rings, RXFAN_NB_RX_QUEUES, rings, 1, socket) != RXFAN_PORT ||
	    !ring_port_started(socket)) {
		fprintf(stderr, "rx_role_bench: no pool, rings or port for %" PRIu64 " frames\n", frames_per_round);
		return 1;
	}

	/* The frames and tables of a run with --flows 64 --verify. */
	rxfan_cfg.nb_flows = 64;
	rxfan_cfg.flows_both_ways = true;
	rxfan_pick_flows();
	rxfan_verify_prepare();
	struct rte_mbuf *sent[RXFAN_NB_TX_PKTS] = {};
	if (populate_pkts(sent) < 0)
		return 1;
	rxfan_verify_learn(sent);
	const std::vector<struct rte_mbuf *> frames = frames_of_queue(sent);
	rig::TempDir capture_dir("rx-role-bench-capture");
	rxfan_cfg.capture_dir = capture_dir.path().c_str();
	rxfan_cfg.capture_max = UINT32_MAX;
	rxfan_capture_begin();
	rxfan_capture_start();

	printf("rx_role_bench: receive role on lcore 0 (CPU %d), queue %u of a ring port, %u rounds of %" PRIu64
	       " frames (%zu distinct) each\n",
	       c[0], queue, rounds, frames_per_round, frames.size());
	double worst_with_checks = 0;
	for (const Row &row : rows) {
		rxfan_cfg.verify = row.verify;
		rxfan_cfg.capture_dir = row.capture ? capture_dir.path().c_str() : nullptr;
		double best = -1;
		for (unsigned i = 0; i < rounds; i++) {
			const double ns = round_ns(rings[queue], frames, row.clones, 1);
			if (ns < 0) {
				fprintf(stderr, "rx_role_bench: round %u of \"%s\" could not run\n", i, row.name);
				return 1;
			}
			if (best < 0 || ns < best)
				best = ns;
		}
		printf("%-44s %7.1f ns a frame (best of %u)\n", row.name, best, rounds);
		fflush(stdout);
		if (row.verify)
			worst_with_checks = best > worst_with_checks ? best : worst_with_checks;
	}
	for (bool clones : {false, true}) {
		double best = -1;
		for (unsigned i = 0; i < rounds; i++) {
			const double ns = read_floor_ns(rings[queue], frames, clones);
			if (ns < 0) {
				fprintf(stderr, "rx_role_bench: round %u of the floor could not run\n", i);
				return 1;
			}
			if (best < 0 || ns < best)
				best = ns;
		}
		printf("%-44s %7.1f ns a frame (best of %u)\n",
		       clones ? "clones: floor: every line read, then freed" : "copies: floor: every line read, then freed",
		       best, rounds);
	}
	rxfan_cfg.capture_dir = capture_dir.path().c_str();
	rxfan_capture_end();
	struct rxfan_capture_counts captured;
	rxfan_capture_read_counts(&captured);
	uint64_t failures = verify_failures();
	printf("frames checked %" PRIu64 ", failures %" PRIu64 "; frames captured %" PRIu64
	       ", not captured (no free block) %" PRIu64 "\n",
	       rxfan_verify_counts[queue].n[RXFAN_VERIFY_CHECKED], failures, captured.written[queue],
	       captured.not_captured[queue]);
	printf("target at most %.0f ns a frame with the checks: %s (%.1f ns)\n", goal_ns,
	       worst_with_checks <= goal_ns ? "met" : "NOT met", worst_with_checks);

	/* --verify alone under each frame set, beside the default frame. */
	rxfan_cfg.verify = true;
	rxfan_cfg.capture_dir = nullptr;
	double worst_ratio = 0;
	for (bool clones : {false, true}) {
		double base = 0;
		for (const MixRow &mix : mix_rows) {
			const std::vector<struct rte_mbuf *> set = frame_set(sent, mix.shapes, mix.sizes);
			if (set.empty()) {
				fprintf(stderr, "rx_role_bench: no frames of \"%s\" for queue %u\n", mix.name, queue);
				return 1;
			}
			double best = -1;
			for (unsigned i = 0; i < rounds; i++) {
				const double ns = round_ns(rings[queue], set, clones, 1);
				if (ns < 0)
					return 1;
				if (best < 0 || ns < best)
					best = ns;
			}
			failures += verify_failures();
			if (base == 0)
				base = best;
			worst_ratio = std::max(worst_ratio, best / base);
			printf("%s: --verify, %-26s %7.1f ns a frame (best of %u), %.2f of the default's\n",
			       clones ? "clones" : "copies", mix.name, best, rounds, best / base);
		}
	}
	printf("target with --verify under every frame set at most %.0f%% of the default frame's cost: "
	       "%s (%.0f%%)\n",
	       mix_goal * 100, worst_ratio <= mix_goal ? "met" : "NOT met", worst_ratio * 100);
	return failures == 0 ? 0 : 1;
}
