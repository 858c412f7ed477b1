/* Tests of --frames and --sizes: each shape's bytes at hand-checked offsets
 * with the tuple --verify reads from them (none for the frames the card must
 * drop) and the shape their bytes are counted under; a 9000-byte frame in
 * chained buffers; the kinds spread over the flows; the frames sent by shape
 * and without a tuple. */
#include <string.h>

#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rte_mbuf.h>
#include <rte_mempool.h>

#include "config.h"
#include "frame_mix.h"
#include "frame_tuple.h"
#include "rxfan.h"

namespace {

struct byte_at {
	unsigned int offset;
	std::vector<uint8_t> bytes;
};

struct shape_case {
	const char *name;
	enum rxfan_shape shape; /* --frames gives this one alone */
	uint16_t size;
	unsigned int frame;
	enum rxfan_frame_kind kind;
	std::vector<byte_at> bytes;
	bool has_tuple; /* flow 0's: c0a80000 c0a80001 03e80050 */
	enum rxfan_shape counted_as;
};

/* Flow 0 is 192.168.0.0:1000 to 192.168.0.1:80; every frame starts with
 * 02:00:00:00:00:00 and aa:bb:cc:dd:ee:ff. */
const std::vector<shape_case> shape_cases = {
	{"tcp, 64 bytes", RXFAN_SHAPE_TCP, 64, 0, RXFAN_KIND_TCP,
	 {{0, {0x02, 0, 0, 0, 0, 0, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x08, 0x00, 0x45}},
	  {16, {0x00, 0x32, 0x01, 0x00, 0x40, 0x00, 0x40, 0x06, 0x00, 0x00}},
	  {26, {0xc0, 0xa8, 0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0x03, 0xe8, 0x00, 0x50}},
	  {46, {0x50, 0x02, 0x39, 0x08, 0x00, 0x00, 0x00, 0x00}}},
	 true, RXFAN_SHAPE_TCP},
	{"udp, 64 bytes", RXFAN_SHAPE_UDP, 64, 0, RXFAN_KIND_UDP,
	 {{12, {0x08, 0x00, 0x45}}, {16, {0x00, 0x32}}, {23, {0x11}},
	  {26, {0xc0, 0xa8, 0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01}},
	  {34, {0x03, 0xe8, 0x00, 0x50, 0x00, 0x1e, 0x00, 0x00}}},
	 true, RXFAN_SHAPE_UDP},
	/* VLAN id 1 + (1 ^ 0x3e8 ^ 0x50) % 4094 = 954. */
	{"vlan, 64 bytes", RXFAN_SHAPE_VLAN, 64, 0, RXFAN_KIND_VLAN,
	 {{12, {0x81, 0x00, 0x03, 0xba, 0x08, 0x00, 0x45}}, {20, {0x00, 0x2e}}, {27, {0x06}},
	  {30, {0xc0, 0xa8, 0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0x03, 0xe8, 0x00, 0x50}},
	  {50, {0x50, 0x02}}},
	 true, RXFAN_SHAPE_VLAN},
	/* 64 bytes leave room for IHL 7 at most: IHL 6, options an
	 * end-of-list and padding. */
	{"options, IHL 6 in 64 bytes", RXFAN_SHAPE_OPTIONS, 64, 0, RXFAN_KIND_OPTIONS,
	 {{14, {0x46}}, {16, {0x00, 0x32}}, {23, {0x06}},
	  {26, {0xc0, 0xa8, 0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
	  {38, {0x03, 0xe8, 0x00, 0x50}}, {50, {0x50, 0x02}}},
	 true, RXFAN_SHAPE_OPTIONS},
	/* Frame 1: IHL 6 + 3 = 9, two NOPs then the end of the list. */
	{"options, IHL 9 in 1450 bytes", RXFAN_SHAPE_OPTIONS, 1450, 1, RXFAN_KIND_OPTIONS,
	 {{14, {0x49}}, {16, {0x05, 0x9c}}, {34, {0x01, 0x01, 0x00, 0x00}},
	  {46, {0x00, 0x00, 0x00, 0x00}}, {50, {0x03, 0xe8, 0x00, 0x50}}, {62, {0x50, 0x02}}},
	 true, RXFAN_SHAPE_OPTIONS},
	{"first fragment", RXFAN_SHAPE_FRAGMENT, 64, 0, RXFAN_KIND_FIRST_FRAGMENT,
	 {{20, {0x20, 0x00, 0x40, 0x06}}, {34, {0x03, 0xe8, 0x00, 0x50}}},
	 true, RXFAN_SHAPE_FRAGMENT},
	/* More fragments, at byte 1480 (offset 185 in 8-byte units). */
	{"later fragment", RXFAN_SHAPE_FRAGMENT, 64, 1, RXFAN_KIND_LATER_FRAGMENT,
	 {{20, {0x20, 0xb9, 0x40, 0x06}}, {26, {0xc0, 0xa8, 0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01}}},
	 false, RXFAN_SHAPE_FRAGMENT},
	{"ICMP echo", RXFAN_SHAPE_OTHER, 64, 0, RXFAN_KIND_ICMP,
	 {{12, {0x08, 0x00, 0x45}}, {23, {0x01}}, {34, {0x08, 0x00, 0x00, 0x00, 0x03, 0xe8}}},
	 false, RXFAN_SHAPE_OTHER},
	{"ARP request", RXFAN_SHAPE_OTHER, 64, 1, RXFAN_KIND_ARP,
	 {{12, {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01}},
	  {22, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0xc0, 0xa8, 0x00, 0x00}},
	  {32, {0, 0, 0, 0, 0, 0, 0xc0, 0xa8, 0x00, 0x01}}},
	 false, RXFAN_SHAPE_OTHER},
	{"IPv6 over UDP", RXFAN_SHAPE_OTHER, 64, 2, RXFAN_KIND_IPV6,
	 {{12, {0x86, 0xdd, 0x60, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x11, 0x40, 0xfe, 0x80}},
	  {34, {0xc0, 0xa8, 0x00, 0x00, 0xfe, 0x80}}, {50, {0xc0, 0xa8, 0x00, 0x01}},
	  {54, {0x03, 0xe8, 0x00, 0x50, 0x00, 0x0a, 0x00, 0x00}}},
	 false, RXFAN_SHAPE_OTHER},
};

class frame_mix_test : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		pool = rte_pktmbuf_pool_create("frame_mix_pool", 64, 0, 0, RXFAN_MBUF_DATA_ROOM,
					       rte_socket_id());
		ASSERT_NE(pool, nullptr);
	}

	void SetUp() override { saved = rxfan_cfg; }
	void TearDown() override { rxfan_cfg = saved; }

	static void frames(uint32_t shapes, std::vector<uint16_t> sizes)
	{
		rxfan_cfg.shapes = shapes;
		rxfan_cfg.nb_sizes = (uint32_t)sizes.size();
		std::copy(sizes.begin(), sizes.end(), rxfan_cfg.sizes);
	}

	static inline struct rte_mempool *pool;
	struct rxfan_config saved;
};

TEST_F(frame_mix_test, each_shape_has_its_bytes_tuple_and_shape)
{
	for (const shape_case &c : shape_cases) {
		SCOPED_TRACE(c.name);
		frames(RXFAN_SHAPE_BIT(c.shape), {c.size});
		ASSERT_TRUE(rxfan_frames_mixed());
		ASSERT_EQ(rxfan_frame_kind_of(c.frame), c.kind);
		struct rte_mbuf *m = rte_pktmbuf_alloc(pool);
		ASSERT_NE(m, nullptr);
		ASSERT_EQ(rxfan_build_mixed_frame(m, c.frame), 0);
		EXPECT_EQ(m->pkt_len, c.size);
		EXPECT_EQ(m->nb_segs, 1);
		const uint8_t *p = rte_pktmbuf_mtod(m, const uint8_t *);
		for (const byte_at &b : c.bytes)
			for (size_t i = 0; i < b.bytes.size(); i++)
				EXPECT_EQ(p[b.offset + i], b.bytes[i]) << "offset " << b.offset + i;
		uint32_t t[3] = {};
		EXPECT_EQ(rxfan_tuple_of_frame(m, t), c.has_tuple);
		if (c.has_tuple) {
			EXPECT_EQ(t[0], 0xC0A80000u);
			EXPECT_EQ(t[1], 0xC0A80001u);
			EXPECT_EQ(t[2], 0x03E80050u);
		}
		EXPECT_EQ(rxfan_kind_hashed(c.kind), c.has_tuple);
		EXPECT_EQ(rxfan_shape_of_bytes(m), c.counted_as);
		rte_pktmbuf_free(m);
	}
}

TEST_F(frame_mix_test, jumbo_frame_is_chained_and_read_whole)
{
	frames(RXFAN_SHAPE_BIT(RXFAN_SHAPE_VLAN), {9000});
	struct rte_mbuf *m = rte_pktmbuf_alloc(pool);
	ASSERT_NE(m, nullptr);
	ASSERT_EQ(rxfan_build_mixed_frame(m, 0), 0);
	EXPECT_EQ(m->pkt_len, 9000u);
	/* 2048 bytes a buffer after its headroom. */
	EXPECT_EQ(m->nb_segs, 5);
	uint32_t seg_bytes = 0;
	for (const struct rte_mbuf *s = m; s != NULL; s = s->next)
		seg_bytes += s->data_len;
	EXPECT_EQ(seg_bytes, 9000u);
	const uint8_t *p = rte_pktmbuf_mtod(m, const uint8_t *);
	EXPECT_EQ(p[20], 0x23); /* total length 8982 = 0x2316 */
	EXPECT_EQ(p[21], 0x16);
	uint32_t t[3];
	ASSERT_TRUE(rxfan_tuple_of_frame(m, t));
	EXPECT_EQ(t[2], 0x03E80050u);
	rte_pktmbuf_free(m);
}

/* Under --flows 64 a flow comes 8 times a pass each way: every direction
 * takes all five hashed kinds, and the dropped ones come too. */
TEST_F(frame_mix_test, every_flow_direction_takes_every_hashed_kind)
{
	frames(RXFAN_SHAPES_ALL, {64, 594});
	rxfan_cfg.nb_flows = 64;
	rxfan_cfg.flows_both_ways = true;
	std::set<std::pair<unsigned int, int>> seen;
	std::set<int> dropped;
	for (unsigned int i = 0; i < RXFAN_NB_TX_PKTS; i++) {
		const enum rxfan_frame_kind k = rxfan_frame_kind_of(i);

		if (rxfan_kind_hashed(k))
			seen.insert({i % 128, k});
		else
			dropped.insert(k);
	}
	EXPECT_EQ(seen.size(), 128u * RXFAN_FIRST_UNHASHED_KIND);
	EXPECT_EQ(dropped.size(), (size_t)(RXFAN_NB_KINDS - RXFAN_FIRST_UNHASHED_KIND));
}

TEST_F(frame_mix_test, frames_sent_by_shape_and_without_tuple)
{
	/* One flow one way: frame i is kind i % 5 of first fragment, later
	 * fragment, ICMP, ARP, IPv6; 1024 frames a pass is 204 of them and 4
	 * more. */
	frames(RXFAN_SHAPE_BIT(RXFAN_SHAPE_FRAGMENT) | RXFAN_SHAPE_BIT(RXFAN_SHAPE_OTHER), {128});
	rxfan_cfg.flows_both_ways = false;
	uint64_t by_shape[RXFAN_NB_SHAPES];
	const uint64_t sent = 2 * RXFAN_NB_TX_PKTS + 5;
	uint64_t want_fragment = 0, want_none = 0;
	for (uint64_t i = 0; i < sent; i++) {
		const enum rxfan_frame_kind k = rxfan_frame_kind_of((unsigned int)(i % RXFAN_NB_TX_PKTS));

		want_fragment += rxfan_kind_shape(k) == RXFAN_SHAPE_FRAGMENT;
		want_none += !rxfan_kind_hashed(k);
	}
	rxfan_sent_by_shape(sent, by_shape);
	EXPECT_EQ(by_shape[RXFAN_SHAPE_FRAGMENT], want_fragment);
	EXPECT_EQ(by_shape[RXFAN_SHAPE_FRAGMENT] + by_shape[RXFAN_SHAPE_OTHER], sent);
	EXPECT_EQ(rxfan_sent_without_tuple(sent), want_none);
	/* Of every 5 kinds (first, later, ICMP, ARP, IPv6) 4 carry none. */
	EXPECT_NEAR((double)want_none / sent, 0.8, 0.01);

	frames(RXFAN_SHAPE_BIT(RXFAN_SHAPE_TCP), {RXFAN_FRAME_LEN});
	EXPECT_FALSE(rxfan_frames_mixed());
	rxfan_sent_by_shape(sent, by_shape);
	EXPECT_EQ(by_shape[RXFAN_SHAPE_TCP], sent);
	EXPECT_EQ(rxfan_sent_without_tuple(sent), 0u);
}

} // namespace
