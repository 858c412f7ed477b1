/* Tests of populate_pkts: the frame bytes, the buffer metadata, the bytes it
 * leaves alone, the order of the rand() draws, and its two failure paths. */
#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include <gtest/gtest.h>
#include <rte_mbuf.h>
#include <rte_mempool.h>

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

/* The fixed header of every frame, byte by byte. */
const std::vector<template_byte> frame_template = {
	{0, 0x02}, {1, 0x00}, {2, 0x00}, {3, 0x00}, {4, 0x00}, {5, 0x00},
	{6, 0xaa}, {7, 0xbb}, {8, 0xcc}, {9, 0xdd}, {10, 0xee}, {11, 0xff},
	{12, 0x08}, {13, 0x00},
	{14, 0x45}, {15, 0x00}, {16, 0x05}, {17, 0x9c},
	{18, 0x01}, {19, 0x00}, {20, 0x40}, {21, 0x00},
	{22, 0x40}, {23, 0x06}, {24, 0x00}, {25, 0x00},
	{26, 0xc0}, {27, 0xa8}, {28, 0x00}, {29, 0x00},
	{30, 0xc0}, {31, 0xa8}, {32, 0x00}, {33, 0x01},
	{34, 0x03}, {35, 0xe8}, {36, 0x00}, {37, 0x50},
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

	static void expect_built(const struct rte_mbuf *m, unsigned int slot)
	{
		SCOPED_TRACE("slot " + std::to_string(slot));
		ASSERT_NE(m, nullptr);
		const uint8_t *frame = rte_pktmbuf_mtod(m, const uint8_t *);
		for (const template_byte &t : frame_template)
			ASSERT_EQ(frame[t.offset], t.value) << "offset " << t.offset;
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

	static struct rte_mempool *pool;
	struct rte_mempool *saved_pool;
	struct rte_mbuf *slots[RXFAN_NB_TX_PKTS];
	std::vector<struct rte_mbuf *> held;
};

struct rte_mempool *frames_test::pool = nullptr;

TEST_F(frames_test, builds_1024_frames_with_template_metadata_and_drawn_payload)
{
	srand(1);
	stdout_capture out;
	ASSERT_EQ(populate_pkts(slots), 0);
	EXPECT_EQ(out.take(), "populate_pkts\n");

	std::set<struct rte_mbuf *> distinct(slots, slots + RXFAN_NB_TX_PKTS);
	EXPECT_EQ(distinct.size(), RXFAN_NB_TX_PKTS);

	/* The payload is one draw per byte, offsets 64 to 1449, slot after
	 * slot: replay the generator from the same seed. */
	srand(1);
	for (unsigned int s = 0; s < RXFAN_NB_TX_PKTS; s++) {
		expect_built(slots[s], s);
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
