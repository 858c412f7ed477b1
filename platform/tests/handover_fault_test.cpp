/* The faults of the card's handover and of its key registers: which of the
 * host's frames each queue hands over, in what order, against what the
 * card counts and logs (stale, reorder, lose-counted), and the queue a
 * frame takes after a key written once traffic has begun (key-latched). */
#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "card_fixture.h"
#include "cardsim.h"

using namespace cardsim_test;

namespace {

using HandoverFaults = CardTest;

/* One row: the fault, and which of nine frames of the test flow sent in
 * turn its queue hands over, by their index in the order sent. */
struct handover_case {
	const char *fault;
	std::vector<unsigned> delivered;
};

/* The host's frame a delivered clone shows: the frame it is attached to. */
rte_mbuf *frame_behind(rte_mbuf *m)
{
	return RTE_MBUF_DIRECT(m) ? m : rte_mbuf_from_indirect(m);
}

TEST_F(HandoverFaults, QueueHandsOverTheFramesItsFaultPicks)
{
	const handover_case rows[] = {
		{"none", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
		{"stale:3", {0, 1, 1, 3, 4, 4, 6, 7, 7}},
		/* Frames of one flow: the 3rd swaps with the next, the 6th
		 * too, and the 9th has none after it in its burst. */
		{"reorder:3", {0, 1, 3, 2, 4, 6, 5, 7, 8}},
		{"lose-counted:3", {0, 1, 3, 4, 6, 7}},
	};
	constexpr unsigned n = 9;
	for (const handover_case &r : rows) {
		SCOPED_TRACE(r.fault);
		ASSERT_EQ(attach({{"CARDSIM_FAULT", r.fault}}), 0);
		program();
		std::vector<rte_mbuf *> host;
		for (unsigned i = 0; i < n; i++) {
			host.push_back(make_frame(test_pool(), frame_shape{}));
			ASSERT_NE(host.back(), nullptr);
			rte_mbuf_refcnt_update(host.back(), 1);	/* ours, to know it again */
		}
		ASSERT_EQ(send(host), n);
		std::vector<rte_mbuf *> got = drain(rig::test_flow_queue);
		std::vector<unsigned> seen;
		for (rte_mbuf *m : got) {
			unsigned i = 0;
			while (i < n && host[i] != frame_behind(m))
				i++;
			seen.push_back(i);
			rte_pktmbuf_free(m);
		}
		EXPECT_EQ(seen, r.delivered);
		/* Every frame counted as delivered, lose-counted's too. */
		const cardsim_counters c = card_counters();
		EXPECT_EQ(c.c2h_packet, n);
		EXPECT_EQ(c.c2h_error, 0u);
		/* stale's previous frame goes back at the detach. */
		ASSERT_EQ(cardsim_detach(), 0);
		for (rte_mbuf *m : host) {
			EXPECT_EQ(rte_mbuf_refcnt_read(m), 1);
			rte_pktmbuf_free(m);
		}
		/* The card logs what it handed over as the descriptor held it. */
		EXPECT_EQ(dump_log(rig::test_flow_queue).size(), r.delivered.size() * 25);
	}
}

TEST_F(HandoverFaults, KeyLatchedKeepsTheKeyInForceAtTheFirstFrame)
{
	const std::array<uint32_t, 4> later = {0x01234567, 0x89ABCDEF, 0x0F1E2D3C, 0x4B5A6978};
	const std::array<uint8_t, 16> later_bytes = key_bytes(later);
	const unsigned first_queue = rig::test_flow_queue;
	const unsigned later_queue = toeplitz(rig::test_flow, 3, later_bytes.data()) & 15;
	ASSERT_NE(first_queue, later_queue) << "the later key must move the test flow";
	const struct {
		const char *fault;
		unsigned queue_after;
	} rows[] = {{"none", later_queue}, {"key-latched", first_queue}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.fault);
		ASSERT_EQ(attach({{"CARDSIM_FAULT", r.fault}}), 0);
		/* Before any frame every key write counts, key-latched's too. */
		program(96, later.data());
		program();
		ASSERT_EQ(send(frame_shape{}), 1u);
		EXPECT_EQ(drain_all(), 1u);
		EXPECT_EQ(card_counters().c2h_packet, 1u);
		program(96, later.data());
		ASSERT_EQ(send(frame_shape{}), 1u);
		std::vector<rte_mbuf *> got = drain(r.queue_after);
		EXPECT_EQ(got.size(), 1u);
		for (rte_mbuf *m : got)
			rte_pktmbuf_free(m);
		drain_all();
		ASSERT_EQ(cardsim_detach(), 0);
	}
}

} // namespace
