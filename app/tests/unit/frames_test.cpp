/* Tests of populate_pkts: the frame bytes, the buffer metadata, the bytes it
 * leaves alone, the order of the rand() draws, and its two failure paths; and
 * the flows of --flows: their frames in both directions and their spread over
 * the queues under DPDK's Toeplitz. */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <rte_mbuf.h>
#include <rte_mempool.h>
#include <rte_thash.h>

#include "config.h"
#include "flows.h"
#include "frames.h"
#include "ports.h"
#include "rig/facts.h"
#include "rxfan.h"
#include "test_util.h"

namespace {

constexpr unsigned int POOL_SIZE = 1100;
constexpr uint8_t PATTERN = 0xA5;
struct rte_mbuf *const UNTOUCHED = reinterpret_cast<struct rte_mbuf *>(0x1);

struct template_byte {
	unsigned int offset;
	uint8_t value;
};

using tuple_t = std::array<uint32_t, 3>;

/* The addresses and ports of a frame, offsets 26 to 37. */
constexpr unsigned int TUPLE_OFF = 26;
constexpr unsigned int TUPLE_END = 38;

/* The fixed header of every frame, byte by byte; offsets 26 to 37 between
 * its two parts hold the frame's flow. */
const std::vector<template_byte> frame_template = {
	{0, 0x02}, {1, 0x00}, {2, 0x00}, {3, 0x00}, {4, 0x00}, {5, 0x00},
	{6, 0xaa}, {7, 0xbb}, {8, 0xcc}, {9, 0xdd}, {10, 0xee}, {11, 0xff},
	{12, 0x08}, {13, 0x00},
	{14, 0x45}, {15, 0x00}, {16, 0x05}, {17, 0x9c},
	{18, 0x01}, {19, 0x00}, {20, 0x40}, {21, 0x00},
	{22, 0x40}, {23, 0x06}, {24, 0x00}, {25, 0x00},
	{46, 0x50}, {47, 0x02}, {48, 0x39}, {49, 0x08},
	{50, 0x00}, {51, 0x00}, {52, 0x00}, {53, 0x00},
};

/* Offsets the builder must not write: sequence and acknowledgement numbers,
 * and the first ten payload bytes. */
bool left_unwritten(unsigned int off)
{
	return (off >= 38 && off < 46) || (off >= 54 && off < 64);
}

class frames_test : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		pool = rte_pktmbuf_pool_create("frames_pool", POOL_SIZE, 0, 0,
					       RXFAN_MBUF_DATA_ROOM,
					       rte_socket_id());
		ASSERT_NE(pool, nullptr);
		/* Every buffer holds the pattern before the builder runs, so
		 * any byte it leaves alone shows as PATTERN. */
		std::vector<struct rte_mbuf *> all(POOL_SIZE);
		ASSERT_EQ(rte_pktmbuf_alloc_bulk(pool, all.data(), POOL_SIZE), 0);
		for (struct rte_mbuf *m : all)
			memset(m->buf_addr, PATTERN, m->buf_len);
		rte_pktmbuf_free_bulk(all.data(), POOL_SIZE);
	}

	frames_test() : saved_pool(rxfan_pktmbuf_pool) {}

	void SetUp() override { reset(); }
	void TearDown() override { release(); }

	void reset()
	{
		rxfan_pktmbuf_pool = pool;
		for (auto &slot : slots)
			slot = UNTOUCHED;
	}

	/* Gives every buffer back; the pool must be full again. */
	void release()
	{
		for (struct rte_mbuf *&m : slots) {
			if (m != UNTOUCHED && m != nullptr)
				rte_pktmbuf_free(m);
			m = UNTOUCHED;
		}
		for (struct rte_mbuf *m : held)
			rte_pktmbuf_free(m);
		held.clear();
		rxfan_pktmbuf_pool = saved_pool;
		EXPECT_EQ(rte_mempool_avail_count(pool), POOL_SIZE);
	}

	/* Leaves only k buffers in the pool. */
	void hold_all_but(unsigned int k)
	{
		held.resize(POOL_SIZE - k);
		ASSERT_EQ(rte_pktmbuf_alloc_bulk(pool, held.data(), held.size()), 0);
	}

	static void expect_built(const struct rte_mbuf *m, unsigned int slot,
				 const tuple_t &tuple = rig::test_flow)
	{
		SCOPED_TRACE("slot " + std::to_string(slot));
		ASSERT_NE(m, nullptr);
		const uint8_t *frame = rte_pktmbuf_mtod(m, const uint8_t *);
		for (const template_byte &t : frame_template)
			ASSERT_EQ(frame[t.offset], t.value) << "offset " << t.offset;
		for (unsigned int off = TUPLE_OFF; off < TUPLE_END; off++) {
			const unsigned int w = (off - TUPLE_OFF) / 4, shift = 24 - 8 * ((off - TUPLE_OFF) % 4);
			ASSERT_EQ(frame[off], (uint8_t)(tuple[w] >> shift)) << "offset " << off;
		}
		for (unsigned int off = 0; off < 64; off++) {
			if (left_unwritten(off)) {
				ASSERT_EQ(frame[off], PATTERN) << "offset " << off;
			}
		}
		EXPECT_EQ(m->data_off, RTE_PKTMBUF_HEADROOM);
		EXPECT_EQ(m->data_len, 1450);
		EXPECT_EQ(m->pkt_len, 1450u);
		EXPECT_EQ(m->nb_segs, 1);
		EXPECT_EQ(m->next, nullptr);
		EXPECT_EQ(m->l2_len, 14u);
		EXPECT_EQ(m->l3_len, 20u);
		EXPECT_EQ(m->l4_len, 20u);
		EXPECT_EQ(m->tso_segsz, 0u);
		EXPECT_EQ(m->outer_l2_len, 0u);
		EXPECT_EQ(m->outer_l3_len, 0u);
		EXPECT_EQ(m->ol_flags, 0u);
		EXPECT_EQ(m->packet_type, 0u);
		EXPECT_EQ(m->port, 0xFFFF);
		EXPECT_EQ(m->vlan_tci, 0);
		EXPECT_EQ(m->vlan_tci_outer, 0);
		EXPECT_EQ(rte_mbuf_refcnt_read(m), 1);
	}

	/* Builds the frames and checks each against the flow it must carry;
	 * the payload is one draw per byte, offsets 64 to 1449, slot after
	 * slot, which a replay of the generator from the same seed gives. */
	void build_and_check(const std::function<tuple_t(unsigned int)> &tuple_of)
	{
		srand(1);
		stdout_capture out;
		ASSERT_EQ(populate_pkts(slots), 0);
		EXPECT_EQ(out.take(), "populate_pkts\n");

		std::set<struct rte_mbuf *> distinct(slots, slots + RXFAN_NB_TX_PKTS);
		EXPECT_EQ(distinct.size(), RXFAN_NB_TX_PKTS);

		srand(1);
		for (unsigned int s = 0; s < RXFAN_NB_TX_PKTS; s++) {
			expect_built(slots[s], s, tuple_of(s));
			const uint8_t *frame = rte_pktmbuf_mtod(slots[s], const uint8_t *);
			for (unsigned int off = 64; off < 1450; off++) {
				const uint8_t want = (uint8_t)(rand() & 0xff);
				ASSERT_EQ(frame[off], want)
					<< "slot " << s << " offset " << off;
			}
			if (HasFatalFailure())
				return;
		}
	}

	static struct rte_mempool *pool;
	struct rte_mempool *saved_pool;
	struct rte_mbuf *slots[RXFAN_NB_TX_PKTS];
	std::vector<struct rte_mbuf *> held;
};

struct rte_mempool *frames_test::pool = nullptr;

TEST_F(frames_test, builds_1024_frames_with_template_metadata_and_drawn_payload)
{
	build_and_check([](unsigned int) { return rig::test_flow; });
}

using key_t = std::array<uint32_t, 4>;
constexpr key_t symmetric_key = {rig::key_word, rig::key_word, rig::key_word, rig::key_word};

/* DPDK's Toeplitz on the key as bytes, the first key byte first: the form a
 * NIC is given, not the word form rxfan computes with; over the addresses
 * alone when len_bits is 64. */
unsigned int queue_of(const tuple_t &t, const key_t &words = symmetric_key, uint32_t len_bits = 96)
{
	uint8_t key[16];
	for (unsigned int i = 0; i < sizeof(key); i++)
		key[i] = (uint8_t)(words[i / 4] >> (24 - 8 * (i % 4)));
	uint32_t in[3] = {t[0], t[1], t[2]};
	return rte_softrss(in, len_bits / 32, key) & (rig::n_queues - 1);
}

tuple_t reversed(const tuple_t &t)
{
	return {t[1], t[0], t[2] << 16 | t[2] >> 16};
}

bool private_address(uint32_t a)
{
	return a >> 24 == 10 || a >> 20 == 0xAC1 || a >> 16 == 0xC0A8;
}

std::vector<tuple_t> flow_table()
{
	std::vector<tuple_t> v;
	for (uint32_t i = 0; i < rxfan_flow_table_len; i++) {
		const struct rxfan_flow &f = rxfan_flow_table[i];
		v.push_back({f.tuple[0], f.tuple[1], f.tuple[2]});
	}
	return v;
}

TEST_F(frames_test, flows_go_both_ways_and_spread_over_the_queues)
{
	std::map<unsigned int, std::vector<tuple_t>> picked;
	for (unsigned int n : {1u, 16u, 64u, 512u}) {
		SCOPED_TRACE("--flows " + std::to_string(n));
		reset();
		rxfan_cfg.nb_flows = n;
		rxfan_cfg.flows_both_ways = true;
		rxfan_pick_flows();
		const std::vector<tuple_t> flows = flow_table();
		picked[n] = flows;
		ASSERT_EQ(flows.size(), n);
		EXPECT_EQ(flows[0], rig::test_flow);

		std::set<tuple_t> both_ways;
		unsigned int per_queue[rig::n_queues] = {};
		for (uint32_t i = 0; i < n; i++) {
			const tuple_t &t = flows[i];
			SCOPED_TRACE("flow " + std::to_string(i));
			EXPECT_EQ(rxfan_flow_table[i].queue, queue_of(t));
			EXPECT_EQ(queue_of(reversed(t)), queue_of(t));
			EXPECT_TRUE(private_address(t[0]) && private_address(t[1]));
			EXPECT_NE(t[2] >> 16, 0u);
			EXPECT_NE(t[2] & 0xFFFF, 0u);
			both_ways.insert(t);
			both_ways.insert(reversed(t));
			per_queue[queue_of(t)]++;
		}
		/* No flow equals another or the reverse of another, or its own. */
		EXPECT_EQ(both_ways.size(), 2 * n);
		EXPECT_EQ(queue_of(flows[0]), rig::test_flow_queue);
		const auto [least, most] = std::minmax_element(per_queue, per_queue + rig::n_queues);
		EXPECT_LE(*most - *least, 1u) << "queues not spread evenly";
		EXPECT_GE(*least, n / rig::n_queues);

		build_and_check([&flows, n](unsigned int i) {
			const tuple_t &t = flows[(i / 2) % n];
			return i % 2 == 0 ? t : reversed(t);
		});
		release();
		if (HasFatalFailure())
			break;
	}
	/* The same count picks the same flows whatever was picked before. */
	for (const auto &[n, flows] : picked) {
		rxfan_cfg.nb_flows = n;
		rxfan_pick_flows();
		EXPECT_EQ(flow_table(), flows) << "--flows " << n;
	}
	rxfan_cfg = rxfan_config{};
}

/* Under a key that is not symmetric each direction has a queue of its own:
 * the flows cover every queue in both directions, and the two directions of
 * every flow but the fixed flow 0 land apart, even where flow 0's share a
 * queue (the mixed key at length 64). Under length 64 the card hashes the
 * addresses alone, so flows differ in their addresses. A key that sends
 * every tuple to queue 0 still gets its count of distinct flows. */
TEST_F(frames_test, flows_spread_both_ways_under_the_key_and_length_set)
{
	const key_t mixed = {0x01234567, 0x89abcdef, 0xdeadbeef, 0x0badf00d};
	const struct {
		const char *name;
		key_t key;
		uint32_t len_bits;
		bool spread;	/* every queue 4 times each way, flow k on q0 + k */
		bool symmetric; /* the reverse on the forward's queue */
		bool flow0_apart;
	} cases[] = {
		{"a key of four different words", mixed, 96, true, false, true},
		{"the symmetric key, addresses alone", symmetric_key, 64, true, true, false},
		{"a key of four different words, addresses alone", mixed, 64, true, false, false},
		{"an all-zero key", {0, 0, 0, 0}, 96, false, true, false},
	};
	constexpr unsigned int n = 64;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rxfan_cfg = rxfan_config{};
		memcpy(rxfan_cfg.key, c.key.data(), sizeof(rxfan_cfg.key));
		rxfan_cfg.hash_len_bits = c.len_bits;
		rxfan_cfg.nb_flows = n;
		rxfan_cfg.flows_both_ways = true;
		rxfan_pick_flows();
		const std::vector<tuple_t> flows = flow_table();
		ASSERT_EQ(flows.size(), n);
		EXPECT_EQ(flows[0], rig::test_flow);
		const struct rxfan_flow &first = rxfan_flow_table[0];
		EXPECT_EQ(first.queue != first.reverse_queue, c.flow0_apart);

		/* What the card tells apart: the hashed words of each direction. */
		std::set<std::vector<uint32_t>> to_the_card;
		unsigned int forward[rig::n_queues] = {}, reverse[rig::n_queues] = {};
		for (uint32_t i = 0; i < n; i++) {
			SCOPED_TRACE("flow " + std::to_string(i));
			const struct rxfan_flow &f = rxfan_flow_table[i];
			const tuple_t r = reversed(flows[i]);
			EXPECT_EQ(f.queue, queue_of(flows[i], c.key, c.len_bits));
			EXPECT_EQ(f.reverse_queue, queue_of(r, c.key, c.len_bits));
			to_the_card.insert({flows[i].begin(), flows[i].begin() + c.len_bits / 32});
			to_the_card.insert({r.begin(), r.begin() + c.len_bits / 32});
			forward[f.queue]++;
			reverse[f.reverse_queue]++;
			if (c.spread) {
				EXPECT_EQ(f.queue, (first.queue + i) % rig::n_queues);
			}
			if (i > 0) {
				EXPECT_EQ(f.queue == f.reverse_queue, c.symmetric);
			}
		}
		EXPECT_EQ(to_the_card.size(), 2 * n);
		for (unsigned int q = 0; q < rig::n_queues; q++) {
			EXPECT_EQ(forward[q], c.spread ? n / rig::n_queues : q == 0 ? n : 0) << "queue " << q;
			EXPECT_EQ(reverse[q], c.spread ? n / rig::n_queues : q == 0 ? n : 0) << "queue " << q;
		}
	}
	rxfan_cfg = rxfan_config{};
}

TEST_F(frames_test, missing_pool_writes_no_slot)
{
	rxfan_pktmbuf_pool = nullptr;
	stdout_capture out;
	EXPECT_EQ(populate_pkts(slots), -1);
	EXPECT_EQ(out.take(), "populate_pkts\nCould not find mempool\n");
	for (unsigned int s = 0; s < RXFAN_NB_TX_PKTS; s++)
		ASSERT_EQ(slots[s], UNTOUCHED) << "slot " << s;
}

TEST_F(frames_test, pool_with_k_buffers_builds_k_frames_then_stops)
{
	for (unsigned int k : {0u, 1u, 37u, 1023u}) {
		SCOPED_TRACE("k = " + std::to_string(k));
		reset();
		hold_all_but(k);
		stdout_capture out;
		EXPECT_EQ(populate_pkts(slots), -1);
		EXPECT_EQ(out.take(),
			  "populate_pkts\n #####Cannot allocate mbuf packet\n");
		for (unsigned int s = 0; s < k; s++)
			expect_built(slots[s], s);
		EXPECT_EQ(slots[k], nullptr);
		for (unsigned int s = k + 1; s < RXFAN_NB_TX_PKTS; s++)
			ASSERT_EQ(slots[s], UNTOUCHED) << "slot " << s;
		release();
	}
}

} // namespace
