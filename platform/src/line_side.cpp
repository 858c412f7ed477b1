/* Line-side traffic: frames of CARDSIM_FLOWS pseudo-random TCP/IPv4 flows,
 * each in both directions, injected at CARDSIM_INGRESS_PPS from a control
 * thread of the card's own through the same RSS engine as the host's frames. */
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include <rte_cycles.h>
#include <rte_ethdev.h>
#include <rte_lcore.h>
#include <rte_mbuf.h>

#include "card.h"

namespace cardsim {

struct line_side {
	pthread_t thread;
	std::atomic<bool> stop{false};
	std::vector<std::array<uint32_t, 3>> flows;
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

static void *line_main(void *arg)
{
	card &c = *static_cast<card *>(arg);
	line_side &ls = *c.line_gen;
	const uint64_t hz = rte_get_tsc_hz();
	const uint64_t start = rte_get_tsc_cycles();
	uint64_t sent = 0, frame = 0;
	constexpr unsigned burst = 32;

	while (!ls.stop.load(std::memory_order_relaxed)) {
		/* The card admits line traffic only once the host has turned RSS
		 * on: before that every frame would land on queue 0 and its log
		 * would hold flows that belong elsewhere. */
		uint32_t bits = c.regs.hash_len_bits.load(std::memory_order_relaxed);
		uint64_t due = (uint64_t)((__uint128_t)(rte_get_tsc_cycles() - start) *
					  c.set.ingress_pps / hz);
		if ((bits != 96 && bits != 64) || sent >= due) {
			if (bits != 96 && bits != 64)
				sent = due;
			rte_delay_us_sleep(100);
			continue;
		}
		unsigned n = due - sent < burst ? (unsigned)(due - sent) : burst;
		rte_mbuf *frames[burst];
		uint32_t tuples[burst][3];
		if (rte_pktmbuf_alloc_bulk(c.line_pool, frames, n) != 0) {
			count_add(c.line, c2h_error, n);
			sent += n;
			continue;
		}
		for (unsigned i = 0; i < n; i++, frame++) {
			const auto &fl = ls.flows[(frame / 2) % ls.flows.size()];
			if (frame % 2 == 0) {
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
		/* The frames go through the parser like the host's, so that
		 * the line side exercises the same engine end to end. */
		unsigned k = 0;
		for (unsigned i = 0; i < n; i++) {
			if (parse_flow_tuple(frames[i], tuples[k])) {
				frames[k++] = frames[i];
			} else {
				rte_pktmbuf_free(frames[i]);
				count_add(c.line, c2h_error, 1);
			}
		}
		deliver(c, c.line, frames, tuples, k);
		sent += n;
	}
	return nullptr;
}

int line_side_start(card &c)
{
	char name[RTE_MEMPOOL_NAMESIZE];
	static unsigned pools;
	snprintf(name, sizeof name, "cardsim_line%u", pools++);
	unsigned total_room = 0;
	for (const c2h_queue &q : c.queues)
		total_room += q.room;
	c.line_pool = rte_pktmbuf_pool_create(name, total_room + 4096, 64, 0,
					      RTE_PKTMBUF_HEADROOM + 128,
					      rte_eth_dev_socket_id(c.port));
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
	c.line_gen = ls;
	int ret = rte_ctrl_thread_create(&ls->thread, "cardsim-line", nullptr, line_main, &c);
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
	delete ls;
	c.line_gen = nullptr;
}

} // namespace cardsim
