/* The card's RSS engine seen from the host: published Toeplitz vectors
 * through the key registers, the hash length setting, the rig's symmetric
 * key, and key changes taking effect for the frames after them. */
#include <random>

#include <rte_mbuf.h>

#include "card_fixture.h"
#include "cardsim.h"

using namespace cardsim_test;

namespace {

class Rss : public CardTest {
protected:
	/* Sends one frame and returns the card's delivery: queue and hash
	 * (hash 0 and no flag: RSS off). */
	struct delivery {
		int queue = -1;
		bool flagged = false;
		uint32_t hash = 0;
	};
	delivery deliver(const frame_shape &s)
	{
		delivery d;
		EXPECT_EQ(send(s), 1u);
		for (unsigned q = 0; q < 16; q++) {
			for (rte_mbuf *m : drain(q)) {
				EXPECT_EQ(d.queue, -1) << "delivered twice";
				d.queue = (int)q;
				d.flagged = (m->ol_flags & RTE_MBUF_F_RX_RSS_HASH) != 0;
				d.hash = m->hash.rss;
				rte_pktmbuf_free(m);
			}
		}
		return d;
	}
};

uint32_t ip(unsigned a, unsigned b, unsigned c, unsigned d)
{
	return a << 24 | b << 16 | c << 8 | d;
}

/* The published IPv4 verification table (../shared/testdata/toeplitz-ipv4.tsv);
 * a 12-byte input draws on the first 16 key bytes only. */
struct published {
	uint32_t src, dst;
	uint16_t sport, dport;
	uint32_t hash_ipv4, hash_ipv4_tcp;
};
const published table[] = {
	{ip(66, 9, 149, 187), ip(161, 142, 100, 80), 2794, 1766, 0x323e8fc2, 0x51ccc178},
	{ip(199, 92, 111, 2), ip(65, 69, 140, 83), 14230, 4739, 0xd718262a, 0xc626b0ea},
	{ip(24, 19, 198, 95), ip(12, 22, 207, 184), 12898, 38024, 0xd2d0a5de, 0x5c2b394a},
	{ip(38, 27, 205, 30), ip(209, 142, 163, 6), 48228, 2217, 0x82989176, 0xafc7327f},
	{ip(153, 39, 163, 191), ip(202, 188, 127, 2), 44251, 1303, 0x5d1809c5, 0x10e828a2},
};
const uint32_t published_key[4] = {0x6d5a56da, 0x255b0ec2, 0x4167253d, 0x43a38fb0};

TEST_F(Rss, ReproducesPublishedHashesForBothLengths)
{
	ASSERT_EQ(attach(), 0);
	for (uint32_t len : {96u, 64u}) {
		program(len, published_key);
		for (const published &p : table) {
			frame_shape s;
			s.src = p.src;
			s.dst = p.dst;
			s.sport = p.sport;
			s.dport = p.dport;
			uint32_t want = len == 96 ? p.hash_ipv4_tcp : p.hash_ipv4;
			delivery d = deliver(s);
			EXPECT_TRUE(d.flagged);
			EXPECT_EQ(d.hash, want) << std::hex << "len " << len << " src " << p.src;
			EXPECT_EQ(d.queue, (int)(want & 15));
		}
	}
}

TEST_F(Rss, OtherHashLengthsTurnRssOff)
{
	ASSERT_EQ(attach(), 0);
	for (uint32_t len : {0u, 32u, 95u, 97u, 128u, 0x60000000u}) {
		program(len, published_key);
		frame_shape s;
		s.src = table[0].src;	/* queue 8 under 96, 2 under 64: never 0 */
		s.dst = table[0].dst;
		s.sport = table[0].sport;
		s.dport = table[0].dport;
		delivery d = deliver(s);
		EXPECT_EQ(d.queue, 0) << "len " << len;
		EXPECT_FALSE(d.flagged) << "len " << len;
	}
}

TEST_F(Rss, RigKeyIsSymmetricAndPutsTheTestFlowOnQueueSeven)
{
	ASSERT_EQ(attach(), 0);
	program();
	delivery test_flow = deliver(frame_shape{});
	EXPECT_EQ(test_flow.queue, 7);
	EXPECT_EQ(test_flow.hash, symmetric_hash(0xC0A80000, 0xC0A80001, 0x03E80050));

	std::mt19937 rng(7);
	for (int i = 0; i < 300; i++) {
		frame_shape fwd;
		fwd.src = rng();
		fwd.dst = rng();
		fwd.sport = (uint16_t)rng();
		fwd.dport = (uint16_t)rng();
		fwd.proto = i % 2 ? 6 : 17;
		frame_shape rev = fwd;
		std::swap(rev.src, rev.dst);
		std::swap(rev.sport, rev.dport);
		delivery a = deliver(fwd), b = deliver(rev);
		ASSERT_EQ(a.queue, b.queue) << std::hex << fwd.src << " " << fwd.dst;
		ASSERT_EQ(a.hash, b.hash);
		ASSERT_EQ(a.hash, symmetric_hash(fwd.src, fwd.dst,
						 (uint32_t)fwd.sport << 16 | fwd.dport));
	}
}

TEST_F(Rss, KeyAndLengthWritesApplyToTheNextFrame)
{
	ASSERT_EQ(attach(), 0);
	frame_shape s;
	s.src = table[1].src;
	s.dst = table[1].dst;
	s.sport = table[1].sport;
	s.dport = table[1].dport;
	program(96, published_key);
	EXPECT_EQ(deliver(s).hash, table[1].hash_ipv4_tcp);
	/* Same tuple again under a new key, then a new length: no stale hash. */
	program(96, nullptr);
	EXPECT_EQ(deliver(s).hash, symmetric_hash(s.src, s.dst, (uint32_t)s.sport << 16 | s.dport));
	program(96, published_key);
	EXPECT_EQ(deliver(s).hash, table[1].hash_ipv4_tcp);
	write_reg(0x114, 64);
	EXPECT_EQ(deliver(s).hash, table[1].hash_ipv4);
	write_reg(0x118, 0);
	EXPECT_NE(deliver(s).hash, table[1].hash_ipv4);
}

} // namespace
