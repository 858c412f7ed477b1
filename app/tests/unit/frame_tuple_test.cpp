/* Tests of rxfan_tuple_of_frame: a table of frames, each with the tuple it
 * carries or none, read from one segment and from a chain split inside the
 * headers. */
#include <string.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <rte_mbuf.h>
#include <rte_mempool.h>

#include "frame_tuple.h"

namespace {

using tuple_t = std::array<uint32_t, 3>;
using bytes = std::vector<uint8_t>;

constexpr tuple_t flow = {0xC0A80A01, 0x0A000002, 0x1F90C350}; /* ports 8080, 50000 */

struct frame_shape {
	uint16_t ether_type = 0x0800;
	bool vlan = false;	  /* one 802.1Q tag before ether_type */
	uint16_t outer_tag = 0x8100;
	bool second_tag = false;  /* a second 802.1Q tag inside the first */
	uint8_t version_ihl = 0x45;
	uint16_t frag = 0x4000;	  /* don't fragment, offset 0 */
	uint8_t proto = 6;
	size_t cut = 0;		  /* bytes dropped from the end; 0: none */
};

void put32(bytes &b, uint32_t v)
{
	for (int s = 24; s >= 0; s -= 8)
		b.push_back((uint8_t)(v >> s));
}

void put16(bytes &b, uint16_t v)
{
	b.push_back((uint8_t)(v >> 8));
	b.push_back((uint8_t)v);
}

/* Ethernet, the tags, an IPv4 header of the shape's length with option
 * bytes 0x01 (no-operation), the ports of flow and 8 more bytes of L4. */
bytes frame_of(const frame_shape &s)
{
	bytes b = {0x02, 0, 0, 0, 0, 1, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
	if (s.vlan) {
		put16(b, s.outer_tag);
		put16(b, 0x0064); /* VLAN 100 */
		if (s.second_tag) {
			put16(b, 0x8100);
			put16(b, 0x0065);
		}
	}
	put16(b, s.ether_type);
	const size_t ip = b.size();
	b.push_back(s.version_ihl);
	b.push_back(0);
	put16(b, 0); /* total length: not looked at */
	put16(b, 0x1234);
	put16(b, s.frag);
	b.push_back(64);
	b.push_back(s.proto);
	put16(b, 0);
	put32(b, flow[0]);
	put32(b, flow[1]);
	while (b.size() < ip + (s.version_ihl & 0x0F) * 4u)
		b.push_back(0x01);
	put32(b, flow[2]);
	put32(b, 0x01020304);
	put32(b, 0x05060708);
	b.resize(b.size() - s.cut);
	return b;
}

struct tuple_case {
	const char *name;
	bytes frame;
	std::optional<tuple_t> tuple; /* nullopt: no tuple */
};

bytes arp_frame()
{
	bytes b = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x08, 0x06};
	/* Ethernet/IPv4 request, sized as a minimal frame: the bytes where an
	 * IPv4 header's fields would lie must not be read as one. */
	const uint8_t body[] = {0, 1, 8, 0, 6, 4, 0, 1, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff,
				0xc0, 0xa8, 0x0a, 0x01, 0, 0, 0, 0, 0, 0, 0x0a, 0, 0, 2};
	b.insert(b.end(), body, body + sizeof(body));
	b.resize(60, 0);
	return b;
}

/* An IPv6 TCP frame whose bytes would give a tuple if read as IPv4. */
bytes ipv6_frame()
{
	frame_shape s;
	s.ether_type = 0x86DD;
	bytes b = frame_of(s);
	b.resize(14 + 40 + 20, 0x45);
	return b;
}

/* Where the tuple's bytes end in frame_of's frames: 14 (+4 per tag) +
 * IHL * 4 + 4, before the 8 trailing bytes. */
constexpr size_t trailer = 8;

bytes head(bytes b, size_t n)
{
	b.resize(n);
	return b;
}

std::vector<tuple_case> cases()
{
	auto with = [](auto change) {
		frame_shape s;
		change(s);
		return frame_of(s);
	};
	return {
		{"Ipv4Tcp", frame_of({}), flow},
		{"Ipv4Udp", with([](frame_shape &s) { s.proto = 17; }), flow},
		{"Ipv4OneOptionWord", with([](frame_shape &s) { s.version_ihl = 0x46; }), flow},
		{"Ipv4LongestHeader", with([](frame_shape &s) { s.version_ihl = 0x4F; }), flow},
		{"VlanTagged", with([](frame_shape &s) { s.vlan = true; }), flow},
		{"VlanTaggedWithOptions",
		 with([](frame_shape &s) {
			 s.vlan = true;
			 s.version_ihl = 0x4F;
		 }),
		 flow},
		{"EndsRightAfterPorts", with([](frame_shape &s) { s.cut = trailer; }), flow},
		{"EndsRightAfterPortsLongestHeaderTagged",
		 with([](frame_shape &s) {
			 s.vlan = true;
			 s.version_ihl = 0x4F;
			 s.cut = trailer;
		 }),
		 flow},
		{"FirstFragmentMoreToCome", with([](frame_shape &s) { s.frag = 0x2000; }), flow},
		{"LaterFragment", with([](frame_shape &s) { s.frag = 0x0001; }), std::nullopt},
		{"LaterFragmentHighOffsetBit", with([](frame_shape &s) { s.frag = 0x1000; }), std::nullopt},
		{"LastFragment", with([](frame_shape &s) { s.frag = 0x00B9; }), std::nullopt},
		{"Icmp", with([](frame_shape &s) { s.proto = 1; }), std::nullopt},
		{"Sctp", with([](frame_shape &s) { s.proto = 132; }), std::nullopt},
		{"HeaderShorterThanFiveWords", with([](frame_shape &s) { s.version_ihl = 0x44; }), std::nullopt},
		{"VersionSixBehindIpv4Type", with([](frame_shape &s) { s.version_ihl = 0x65; }), std::nullopt},
		{"Ipv6", ipv6_frame(), std::nullopt},
		{"Arp", arp_frame(), std::nullopt},
		{"TwoTags",
		 with([](frame_shape &s) {
			 s.vlan = true;
			 s.second_tag = true;
		 }),
		 std::nullopt},
		{"ServiceTag",
		 with([](frame_shape &s) {
			 s.vlan = true;
			 s.outer_tag = 0x88A8;
		 }),
		 std::nullopt},
		{"CutInsidePorts", with([](frame_shape &s) { s.cut = trailer + 1; }), std::nullopt},
		{"CutInsideOptions",
		 with([](frame_shape &s) {
			 s.version_ihl = 0x4F;
			 s.cut = trailer + 4 + 1;
		 }),
		 std::nullopt},
		{"CutInsideIpHeader", head(frame_of({}), 14 + 19), std::nullopt},
		{"CutInsideTag", head(with([](frame_shape &s) { s.vlan = true; }), 16), std::nullopt},
		{"OnlyEthernetHeader", head(frame_of({}), 14), std::nullopt},
		{"ShorterThanEthernetHeader", head(frame_of({}), 13), std::nullopt},
		{"Empty", bytes(), std::nullopt},
	};
}

class frame_tuple_test : public ::testing::TestWithParam<tuple_case> {
protected:
	static void SetUpTestSuite()
	{
		pool = rte_pktmbuf_pool_create("tuple_pool", 64, 0, 0, RTE_MBUF_DEFAULT_BUF_SIZE,
					       rte_socket_id());
		ASSERT_NE(pool, nullptr);
	}
	static void TearDownTestSuite()
	{
		rte_mempool_free(pool);
		pool = nullptr;
	}

	/* The frame in segments: the first holds `first` bytes (all of them
	 * when first is larger), the rest in a second one. */
	static struct rte_mbuf *mbuf_of(const bytes &b, size_t first)
	{
		struct rte_mbuf *head = rte_pktmbuf_alloc(pool);
		if (head == nullptr)
			return nullptr;
		const size_t n1 = std::min(first, b.size());
		memcpy(rte_pktmbuf_append(head, (uint16_t)n1), b.data(), n1);
		if (n1 < b.size()) {
			struct rte_mbuf *tail = rte_pktmbuf_alloc(pool);
			if (tail == nullptr) {
				rte_pktmbuf_free(head);
				return nullptr;
			}
			memcpy(rte_pktmbuf_append(tail, (uint16_t)(b.size() - n1)), b.data() + n1,
			       b.size() - n1);
			if (rte_pktmbuf_chain(head, tail) != 0) {
				rte_pktmbuf_free(head);
				rte_pktmbuf_free(tail);
				return nullptr;
			}
		}
		return head;
	}

	static void expect_tuple(const tuple_case &c, size_t first)
	{
		struct rte_mbuf *m = mbuf_of(c.frame, first);
		ASSERT_NE(m, nullptr);
		tuple_t got = {0xDEAD, 0xBEEF, 0xF00D};
		const bool found = rxfan_tuple_of_frame(m, got.data());
		rte_pktmbuf_free(m);
		ASSERT_EQ(found, c.tuple.has_value()) << "frame of " << c.frame.size() << " bytes";
		if (found) {
			EXPECT_EQ(got, *c.tuple);
		}
	}

	static struct rte_mempool *pool;
};

struct rte_mempool *frame_tuple_test::pool;

TEST_P(frame_tuple_test, OneSegment)
{
	expect_tuple(GetParam(), SIZE_MAX);
}

/* Split inside the IPv4 addresses, so that the tuple spans both segments. */
TEST_P(frame_tuple_test, TwoSegmentsSplitInTheTuple)
{
	expect_tuple(GetParam(), 14 + 14);
}

INSTANTIATE_TEST_SUITE_P(frames, frame_tuple_test, ::testing::ValuesIn(cases()),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
