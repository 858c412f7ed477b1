/* The card running an RTL engine that breaks its handshake: the frames of
 * the burst that breaks it, and of every burst after it, stay in the engine,
 * neither delivered nor counted, as on a card whose engine hangs, so that the
 * card's c2h counters fall short of what it took; the card says at the end
 * what the engine did. The engine (misbehaving_engine of the RTL fixtures)
 * is correct but for tuples whose source address marks a breach. */
#include <string>

#include <rte_mbuf.h>

#include "card_fixture.h"
#include "cardsim.h"
#include "rig/text.h"

using namespace cardsim_test;

namespace {

using BrokenEngine = CardTest;

/* Frames of the test flow's source port 1000 + i, spread over the queues. */
std::vector<rte_mbuf *> frames(unsigned n, unsigned first, uint32_t marked_src = 0)
{
	std::vector<rte_mbuf *> v;
	for (unsigned i = 0; i < n; i++) {
		frame_shape s;
		s.sport = (uint16_t)(1000 + first + i);
		if (marked_src != 0 && i == n / 2)
			s.src = marked_src;
		v.push_back(make_frame(test_pool(), s));
	}
	return v;
}

TEST_F(BrokenEngine, FramesFromTheBreachOnStayInItUncountedAndTheCardSaysWhy)
{
	struct row {
		uint32_t marked_src;
		const char *breach;
	};
	const row rows[] = {
		{0xDEAD0001, "gave no result for a tuple taken"},
		{0xDEAD0002, "gave a result with no tuple in flight"},
		{0xDEAD0003, "did not take a tuple (in_ready low)"},
		{0xDEAD0004, "ran $finish at "},
		{0xDEAD0005, "ran $stop at "},
		{0xDEAD0006, "ran $fatal at "},
		{0xDEAD0007, "region did not converge"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.breach);
		ASSERT_EQ(attach({{"CARDSIM_ENGINE", "rtl"}}), 0);
		program();
		ASSERT_EQ(send(frames(10, 0)), 10u);
		unsigned before = 0;
		for (unsigned q = 0; q < rig::n_queues; q++) {
			for (rte_mbuf *m : drain(q)) {
				EXPECT_EQ(m->hash.rss, symmetric_hash(tuple_of(m)));
				EXPECT_EQ(m->hash.rss & 15, q);
				rte_pktmbuf_free(m);
				before++;
			}
		}
		EXPECT_EQ(before, 10u);
		/* The burst with the marked tuple, then one more. */
		ASSERT_EQ(send(frames(11, 10, r.marked_src)), 11u);
		ASSERT_EQ(send(frames(10, 21)), 10u);
		EXPECT_EQ(drain_all(), 0u);
		cardsim_counters c = card_counters();
		EXPECT_EQ(c.h2c_packet, 31u);
		EXPECT_EQ(c.h2c_error, 0u);
		EXPECT_EQ(c.c2h_packet, 10u);
		EXPECT_EQ(c.c2h_error, 0u);
		std::string text;
		{
			log_capture log;
			ASSERT_EQ(cardsim_detach(), 0);
			text = log.text();
		}
		EXPECT_EQ(rig::count(text, "cardsim: RSS engine module misbehaving_engine from "), 1u)
			<< text;
		EXPECT_NE(text.find(std::string(" ") + r.breach), std::string::npos) << text;
		EXPECT_NE(text.find(" (after "), std::string::npos) << text;
		EXPECT_NE(text.find("; 21 frames of the host went into it from that burst on and were "
				    "neither delivered nor counted\n"),
			  std::string::npos)
			<< text;
	}
}

} // namespace
