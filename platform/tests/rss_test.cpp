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

/* The published IPv4 verification vectors; a 12-byte input draws on the
 * first 16 bytes of their key only, which go into the four key registers. */
const std::vector<rig::published_vector> &table()
{
	static const std::vector<rig::published_vector> rows = rig::published_vectors();
	return rows;
}

std::array<uint32_t, 4> key_registers()
{
	std::array<uint8_t, 40> key = rig::published_key();
	std::array<uint32_t, 4> words;
	for (unsigned i = 0; i < 4; i++)
		words[i] = (uint32_t)key[4 * i] << 24 | key[4 * i + 1] << 16 | key[4 * i + 2] << 8 |
			   key[4 * i + 3];
	return words;
}

frame_shape shape_of(const rig::published_vector &p)
{
	frame_shape s;
	s.src = p.src_addr;
	s.dst = p.dst_addr;
	s.sport = p.src_port;
	s.dport = p.dst_port;
	return s;
}

TEST_F(Rss, ReproducesPublishedHashesForBothLengths)
{
	ASSERT_EQ(table().size(), 5u);
	ASSERT_EQ(attach(), 0);
	for (uint32_t len : {96u, 64u}) {
		program(len, key_registers().data());
		for (const rig::published_vector &p : table()) {
			uint32_t want = len == 96 ? p.hash_ipv4_tcp : p.hash_ipv4;
			delivery d = deliver(shape_of(p));
			EXPECT_TRUE(d.flagged);
			EXPECT_EQ(d.hash, want) << std::hex << "len " << len << " src " << p.src_addr;
			EXPECT_EQ(d.queue, (int)(want & 15));
		}
	}
}

TEST_F(Rss, OtherHashLengthsTurnRssOff)
{
	ASSERT_EQ(attach(), 0);
	for (uint32_t len : {0u, 32u, 95u, 97u, 128u, 0x60000000u}) {
		program(len, key_registers().data());
		/* queue 8 under 96, 2 under 64: never 0 */
		delivery d = deliver(shape_of(table()[0]));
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
	EXPECT_EQ(test_flow.hash, symmetric_hash(rig::test_flow));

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
	frame_shape s = shape_of(table()[1]);
	program(96, key_registers().data());
	EXPECT_EQ(deliver(s).hash, table()[1].hash_ipv4_tcp);
	/* Same tuple again under a new key, then a new length: no stale hash. */
	program(96, nullptr);
	EXPECT_EQ(deliver(s).hash, symmetric_hash(s.src, s.dst, (uint32_t)s.sport << 16 | s.dport));
	program(96, key_registers().data());
	EXPECT_EQ(deliver(s).hash, table()[1].hash_ipv4_tcp);
	write_reg(0x114, 64);
	EXPECT_EQ(deliver(s).hash, table()[1].hash_ipv4);
	write_reg(0x118, 0);
	EXPECT_NE(deliver(s).hash, table()[1].hash_ipv4);
}

} // namespace
