/* Line-side traffic: frames of CARDSIM_FLOWS pseudo-random TCP/IPv4 flows,
 * each in both directions, injected at CARDSIM_INGRESS_PPS from a control
 * thread of the card's own through the same RSS engine as the host's frames. */
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <rte_cycles.h>
#include <rte_ethdev.h>
#include <rte_lcore.h>
#include <rte_mbuf.h>

#include "card.h"
#include "line_flows.h"

namespace cardsim {

struct line_side {
	pthread_t thread;
	std::atomic<bool> stop{false};
	std::vector<std::array<uint32_t, 3>> flows;
	uint64_t next_frame = 0;	/* frame f is flow f / 2, the reverse when odd */
	/* For the report at the end: frames that entered the card, and the
	 * time the card admitted line traffic, in TSC cycles. */
	uint64_t injected = 0;
	uint64_t open_cycles = 0;
};

/* splitmix64: the card draws from a generator of its own, never from the C
 * library's rand, whose sequence belongs to the application's frames. */
static uint64_t next_random(uint64_t &state)
{
	uint64_t z = (state += 0x9E3779B97F4A7C15ull);
	z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
	z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
	return z ^ (z >> 31);
}

static constexpr uint16_t line_frame_len = 60;

static void build_frame(rte_mbuf *m, const uint32_t t[3])
{
	uint8_t *f = rte_pktmbuf_mtod(m, uint8_t *);
	memset(f, 0, line_frame_len);
	static const uint8_t macs[12] = {0x02, 0, 0, 0, 0, 1, 0x02, 0, 0, 0, 0, 2};
	memcpy(f, macs, sizeof macs);
	f[12] = 0x08;
	f[14] = 0x45;
	f[17] = 40;	/* IPv4 total length: 20 + 20 */
	f[22] = 64;
	f[23] = IPPROTO_TCP;
	for (int i = 0; i < 4; i++) {
		f[26 + i] = (uint8_t)(t[0] >> (24 - 8 * i));
		f[30 + i] = (uint8_t)(t[1] >> (24 - 8 * i));
		f[34 + i] = (uint8_t)(t[2] >> (24 - 8 * i));
	}
	f[46] = 0x50;
	f[47] = 0x10;	/* ACK */
	m->data_len = line_frame_len;
	m->pkt_len = line_frame_len;
}

/* The card admits line traffic once the host has turned RSS on and written
 * the whole key: before that every frame would land on queue 0, or be
 * hashed under a zero or partial key, and its log would hold flows that
 * belong elsewhere. */
static bool admitted(const card &c)
{
	uint32_t bits = c.regs.hash_len_bits.load(std::memory_order_relaxed);
	return (bits == 96 || bits == 64) && c.regs.key_complete.load(std::memory_order_acquire);
}

/* Builds the next n frames of the flows, both directions taking turns, and
 * hands them to the RSS engine; returns how many it injected, fewer than n
 * when the card has no room in flight for more. */
static unsigned inject_batch(card &c, line_side &ls, unsigned n)
{
	constexpr unsigned max_batch = 32;
	rte_mbuf *frames[max_batch];
	uint32_t tuples[max_batch][3];
	if (c.set.latency_us != 0)
		n = in_flight_fit(c, c.line, n);
	if (n == 0)
		return 0;
	if (rte_pktmbuf_alloc_bulk(c.line_pool, frames, n) != 0) {
		count_add(c.line, c2h_error, n);
		return n;
	}
	for (unsigned i = 0; i < n; i++, ls.next_frame++) {
		const auto &fl = ls.flows[(ls.next_frame / 2) % ls.flows.size()];
		if (ls.next_frame % 2 == 0) {
			tuples[i][0] = fl[0];
			tuples[i][1] = fl[1];
			tuples[i][2] = fl[2];
		} else {
			tuples[i][0] = fl[1];
			tuples[i][1] = fl[0];
			tuples[i][2] = fl[2] << 16 | fl[2] >> 16;
		}
		build_frame(frames[i], tuples[i]);
	}
	/* The frames go through the parser like the host's, so that the line
	 * side exercises the same engine end to end. */
	unsigned k = 0;
	for (unsigned i = 0; i < n; i++) {
		if (parse_flow_tuple(frames[i], tuples[k])) {
			frames[k++] = frames[i];
		} else {
			rte_pktmbuf_free(frames[i]);
			count_add(c.line, c2h_error, 1);
		}
	}
	/* The rings hold references of their own to what went in, as to the
	 * host's frames; the allocation's goes, as the null device's does. */
	deliver(c, c.line, frames, tuples, k);
	rte_pktmbuf_free_bulk(frames, k);
	return n;
}

/* Paces the frames at CARDSIM_INGRESS_PPS from the start of the thread;
 * time the card does not admit line traffic counts as sent, so that the
 * traffic does not burst in once it is admitted. */
static void *line_main(void *arg)
{
	card &c = *static_cast<card *>(arg);
	line_side &ls = *c.line_gen;
	const uint64_t hz = rte_get_tsc_hz();
	const uint64_t start = rte_get_tsc_cycles();
	uint64_t sent = 0, last = start;
	constexpr unsigned burst = 32;
	/* A control thread has no lcore id and so no mempool cache: every
	 * buffer it takes or gives back would go through the pool's shared
	 * ring. Registered, it has an lcore id and a cache of its own. Without
	 * a free id it runs as before, only slower. */
	bool registered = rte_thread_register() == 0;
	if (!registered)
		CARD_LOG(INFO, "line side runs without an lcore id (%s); no mempool cache\n",
			 rte_strerror(rte_errno));

	while (!ls.stop.load(std::memory_order_relaxed)) {
		uint64_t now = rte_get_tsc_cycles();
		bool open = admitted(c);
		if (open)
			ls.open_cycles += now - last;
		last = now;
		uint64_t due = (uint64_t)((__uint128_t)(now - start) * c.set.ingress_pps / hz);
		if (!open || sent >= due) {
			if (!open)
				sent = due;
			rte_delay_us_sleep(100);
			continue;
		}
		unsigned n = due - sent < burst ? (unsigned)(due - sent) : burst;
		unsigned in = inject_batch(c, ls, n);
		sent += in;
		ls.injected += in;
		/* The card is full: frames in flight land within a latency. */
		if (in < n)
			rte_delay_us_sleep(100);
	}
	if (admitted(c))
		ls.open_cycles += rte_get_tsc_cycles() - last;
	if (registered)
		rte_thread_unregister();
	return nullptr;
}

/* A line side that falls short of its rate would otherwise pass for one
 * that kept it, and a rig that balances the card's counters needs the
 * number of frames added. Every frame injected is a c2h packet or a c2h
 * error of the line side's (two c2h packets under dup), or with a latency
 * still in flight at the end. */
static void report(const card &c, const line_side &ls)
{
	/* The host may read the counters while the line side injects, and
	 * the count at exit is later than any such read: with the line side's
	 * frames as the last reads of 0x10C and 0x108 saw them, a rig knows
	 * exactly how many of them those two register values hold at least
	 * and at most. */
	uint64_t by_error_read, by_packet_read;
	{
		std::lock_guard<std::mutex> g(trace_lock);
		by_error_read = c.line_by_c2h_error_read;
		by_packet_read = c.line_by_c2h_packet_read;
	}
	CARD_LOG(NOTICE, "line side: %llu frames injected; %llu of them by the last read of the "
			 "c2h error counter, %llu by the last read of the c2h packet counter\n",
		 (unsigned long long)ls.injected, (unsigned long long)by_error_read,
		 (unsigned long long)by_packet_read);
	if (ls.open_cycles == 0) {
		CARD_LOG(NOTICE, "line side: no frame injected, RSS was never on with a whole "
				 "key; CARDSIM_INGRESS_PPS=%u asked\n", c.set.ingress_pps);
		return;
	}
	double seconds = (double)ls.open_cycles / (double)rte_get_tsc_hz();
	double reached = (double)ls.injected / seconds;
	char what[160];
	snprintf(what, sizeof what, "%llu frames injected in %.3f s: %.0f frames/s reached, "
		 "CARDSIM_INGRESS_PPS=%u asked", (unsigned long long)ls.injected, seconds, reached,
		 c.set.ingress_pps);
	if (reached < 0.95 * c.set.ingress_pps)
		CARD_LOG(WARNING, "line side fell short of its rate: %s\n", what);
	else
		CARD_LOG(NOTICE, "line side: %s\n", what);
}

int line_side_start(card &c)
{
	char name[RTE_MEMPOOL_NAMESIZE];
	static unsigned pools;
	snprintf(name, sizeof name, "cardsim_line%u", pools++);
	unsigned total_room = 0;
	for (const c2h_queue &q : c.queues)
		total_room += q.room;
	/* The 16 receive lcores free the line side's frames into this pool
	 * as they free their clones: with more lcores than CPUs, one of them
	 * preempted inside the default ring's enqueue would hold every other
	 * one spinning for a time slice, and the rings would overflow. The
	 * relaxed tail sync of ring_mt_rts lets them go on, as for the
	 * clones. */
	c.line_pool = rte_pktmbuf_pool_create_by_ops(name, total_room + 4096, 64, 0,
						     RTE_PKTMBUF_HEADROOM + 128,
						     rte_eth_dev_socket_id(c.port), "ring_mt_rts");
	if (c.line_pool == nullptr) {
		CARD_LOG(ERR, "line-side pool: %s\n", rte_strerror(rte_errno));
		return -rte_errno;
	}
	auto *ls = new line_side;
	uint64_t state = c.set.seed;
	ls->flows.resize(c.set.flows);
	for (auto &f : ls->flows) {
		f[0] = (uint32_t)next_random(state);
		f[1] = (uint32_t)next_random(state);
		f[2] = (uint32_t)next_random(state);
	}
	int ret = line_flows_write(c.set.dump_dir, ls->flows);
	if (ret != 0) {
		delete ls;
		return ret;
	}
	c.line_gen = ls;
	ret = rte_ctrl_thread_create(&ls->thread, "cardsim-line", nullptr, line_main, &c);
	if (ret != 0) {
		CARD_LOG(ERR, "line-side thread: %s\n", strerror(ret));
		delete ls;
		c.line_gen = nullptr;
		return -ret;
	}
	return 0;
}

void line_side_stop(card &c)
{
	line_side *ls = c.line_gen;
	if (ls == nullptr)
		return;
	ls->stop.store(true, std::memory_order_relaxed);
	pthread_join(ls->thread, nullptr);
	report(c, *ls);
	delete ls;
	c.line_gen = nullptr;
}

} // namespace cardsim
