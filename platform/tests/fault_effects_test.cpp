/* What the faults that leave the routing alone do to each delivered frame
 * (the hash it reports, its flag, its bytes, the host's frame and the
 * references); which direction of a flow one-way keeps, and what it does
 * once its table is full; and the key and length the faults of the key and
 * the length hash with, against DPDK's own Toeplitz. */
#include <cstring>
#include <random>

#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "card_fixture.h"
#include "cardsim.h"
#include "rig/text.h"

using namespace cardsim_test;

namespace {

using FaultEffects = CardTest;
using tuple = std::array<uint32_t, 3>;

/* One row: the fault, the frames sent (all of the test flow, queue 7),
 * and what every frame it hits (every `every`th delivered) carries; the
 * others carry what a correct card's do. */
struct frame_case {
	const char *fault;
	uint16_t len;
	unsigned every;
	bool flagged;		/* reports a hash */
	bool hash_right;	/* the hash it reports is the frame's */
	int changed_byte;	/* the one byte that differs from the host's; -1 none */
};

TEST_F(FaultEffects, DeliveredFramesCarryWhatTheirFaultReports)
{
	const frame_case rows[] = {
		{"none", 1450, 1, true, true, -1},
		{"bad-hash:3", 1450, 3, true, false, -1},
		{"no-hash", 1450, 1, false, false, -1},
		{"corrupt:3", 1450, 3, true, true, 1449},
		/* Nothing past the ports: the destination MAC's first byte. */
		{"corrupt:1", 38, 1, true, true, 0},
	};
	constexpr unsigned n = 9;
	const uint32_t true_hash = symmetric_hash(rig::test_flow);
	for (const frame_case &r : rows) {
		SCOPED_TRACE(r.fault);
		ASSERT_EQ(attach({{"CARDSIM_FAULT", r.fault}}), 0);
		program();
		frame_shape s;
		s.len = r.len;
		const std::vector<uint8_t> bytes = frame_bytes(s);
		std::vector<rte_mbuf *> host;
		for (unsigned i = 0; i < n; i++) {
			host.push_back(make_frame(test_pool(), s));
			ASSERT_NE(host.back(), nullptr);
			rte_mbuf_refcnt_update(host.back(), 1);	/* ours, to look at it */
		}
		ASSERT_EQ(send(host), n);
		std::vector<rte_mbuf *> got = drain(rig::test_flow_queue);
		ASSERT_EQ(got.size(), n);
		for (unsigned k = 1; k <= n; k++) {
			SCOPED_TRACE("frame " + std::to_string(k));
			rte_mbuf *m = got[k - 1], *sent = host[k - 1];
			const bool hit = k % r.every == 0;
			const bool flagged = (m->ol_flags & RTE_MBUF_F_RX_RSS_HASH) != 0;
			EXPECT_EQ(flagged, hit ? r.flagged : true);
			if (flagged) {
				EXPECT_EQ(m->hash.rss == true_hash, hit ? r.hash_right : true)
					<< std::hex << m->hash.rss;
				EXPECT_EQ(m->hash.rss & 15, rig::test_flow_queue) << "selects its queue";
			}
			const int changed = hit ? r.changed_byte : -1;
			ASSERT_EQ(m->pkt_len, bytes.size());
			std::vector<uint8_t> seen(bytes.size());
			const uint8_t *p = (const uint8_t *)rte_pktmbuf_read(m, 0, m->pkt_len, seen.data());
			std::vector<int> differ;
			for (size_t i = 0; i < bytes.size(); i++)
				if (p[i] != bytes[i])
					differ.push_back((int)i);
			EXPECT_EQ(differ, changed < 0 ? std::vector<int>{} : std::vector<int>{changed});
			/* A damaged frame is a copy of the card's: the host's frame
			 * keeps only our reference. */
			EXPECT_EQ(rte_mbuf_from_indirect(m) == sent, changed < 0);
			EXPECT_EQ(rte_mbuf_refcnt_read(sent), changed < 0 ? 2 : 1);
		}
		rte_pktmbuf_free_bulk(got.data(), n);
		for (rte_mbuf *m : host) {
			EXPECT_EQ(rte_mbuf_refcnt_read(m), 1);
			EXPECT_EQ(memcmp(rte_pktmbuf_mtod(m, uint8_t *), bytes.data(), bytes.size()), 0)
				<< "the host's frame is never written";
		}
		rte_pktmbuf_free_bulk(host.data(), n);
		ASSERT_EQ(cardsim_detach(), 0);
		EXPECT_EQ(rig::split_lines(dump_log(rig::test_flow_queue)),
			  std::vector<std::string>(n, rig::record_of(rig::test_flow).substr(0, 24)))
			<< "the record is the tuple, damaged or not";
	}
}

tuple reverse_of(const tuple &t)
{
	return {t[1], t[0], t[2] << 16 | t[2] >> 16};
}

/* Whichever direction comes first is the one kept, flow by flow. */
TEST_F(FaultEffects, OneWayKeepsTheDirectionSeenFirstAndCountsTheOtherAsC2hErrors)
{
	ASSERT_EQ(attach({{"CARDSIM_FAULT", "one-way"}}), 0);
	program();
	const tuple a = rig::test_flow, b = {0x0A000001, 0x0A000002, 0x30391F90};
	struct step {
		tuple t;
		unsigned delivered;
	};
	const step steps[] = {
		{a, 1}, {reverse_of(b), 1}, {reverse_of(a), 0}, {b, 0},
		{a, 1}, {reverse_of(b), 1}, {reverse_of(a), 0}, {b, 0},
		/* A flow between one address and port and itself is its own
		 * reverse. */
		{{0x0A000003, 0x0A000003, 0x00500050}, 1}, {{0x0A000003, 0x0A000003, 0x00500050}, 1},
	};
	for (const step &s : steps) {
		EXPECT_EQ(send(shape_of(s.t)), 1u);
		EXPECT_EQ(drain_all(), s.delivered) << rig::record_of(s.t);
	}
	cardsim_counters c = card_counters();
	EXPECT_EQ(c.h2c_packet, 10u);
	EXPECT_EQ(c.c2h_packet, 6u);
	EXPECT_EQ(c.c2h_error, 4u);
}

/* The host's table holds 49152 flows (three quarters of 65536 slots):
 * flows after that pass both ways, and the card says how many frames did. */
TEST_F(FaultEffects, OneWayFlowsPastAFullTablePassBothWaysAndAreCounted)
{
	ASSERT_EQ(attach({{"CARDSIM_FAULT", "one-way"}, {"CARDSIM_DUMP_MAX", "0"}}), 0);
	program();
	constexpr unsigned held = 49152, past = 100;
	/* Random flows, which spread over the queues: none of their rings
	 * fills between two drains. */
	std::mt19937 rng(3);
	std::vector<tuple> flows;
	for (uint32_t i = 0; i < held + past; i++)
		flows.push_back({(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()});
	auto send_all = [&](const std::vector<tuple> &ts) {
		unsigned delivered = 0;
		for (size_t at = 0; at < ts.size(); at += 2048) {
			std::vector<rte_mbuf *> frames;
			for (size_t i = at; i < std::min(ts.size(), at + 2048); i++) {
				frame_shape s = shape_of(ts[i]);
				s.len = 60;
				frames.push_back(make_frame(test_pool(), s));
			}
			EXPECT_EQ(send(frames), frames.size());
			delivered += drain_all();
		}
		return delivered;
	};
	EXPECT_EQ(send_all(flows), held + past);
	std::vector<tuple> back;
	for (unsigned i = 0; i < past; i++)
		back.push_back(reverse_of(flows[i]));
	for (unsigned i = held; i < held + past; i++)
		back.push_back(reverse_of(flows[i]));
	EXPECT_EQ(send_all(back), past) << "the reverse of the flows the table holds is dropped";
	EXPECT_EQ(card_counters().c2h_error, past);
	std::string text;
	{
		log_capture log;
		ASSERT_EQ(cardsim_detach(), 0);
		text = log.text();
	}
	EXPECT_NE(text.find("one-way: 200 frames of the host went both ways: their flows came "
			    "after its table of 49152 flows was full\n"), std::string::npos) << text;
}

using key = std::array<uint32_t, 4>;

/* One row: the fault, the key and length programmed, and the key and
 * number of tuple words the faulty card hashes with (0: RSS off). */
struct key_case {
	const char *fault;
	key programmed;
	uint32_t len;
	key hashed;
	unsigned words;
};

unsigned words_of_len(uint32_t len)
{
	return len == 96 ? 3 : len == 64 ? 2 : 0;
}

TEST_F(FaultEffects, KeyAndLengthFaultsHashWithWhatTheyTakeInstead)
{
	const key k = {0x01234567, 0x89ABCDEF, 0x0F1E2D3C, 0x4B5A6978};
	const key equal = {0x3C3C3C3C, 0x3C3C3C3C, 0x3C3C3C3C, 0x3C3C3C3C};
	const key seed = {0x6D5A6D5A, 0x6D5A6D5A, 0x6D5A6D5A, 0x6D5A6D5A};
	const key_case rows[] = {
		{"none", k, 96, k, 3},
		{"none", k, 64, k, 2},
		{"fixed-key", k, 96, seed, 3},
		{"fixed-key", seed, 64, seed, 2},
		{"key-order", k, 96, {k[3], k[2], k[1], k[0]}, 3},
		{"key-order", equal, 64, equal, 2},
		{"key-word0", k, 64, {k[0], k[0], k[0], k[0]}, 2},
		{"key-word0", equal, 96, equal, 3},
		{"fixed-len", k, 64, k, 3},
		{"fixed-len", k, 96, k, 3},
		/* A length that turns a correct card's RSS off. */
		{"fixed-len", k, 32, k, 3},
	};
	std::mt19937 rng(5);
	std::vector<tuple> flows(32);
	for (tuple &t : flows)
		t = {(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()};
	for (const key_case &r : rows) {
		char what[96];
		snprintf(what, sizeof what, "%s under length %u and key %08x %08x %08x %08x", r.fault,
			 r.len, r.programmed[0], r.programmed[1], r.programmed[2], r.programmed[3]);
		SCOPED_TRACE(what);
		ASSERT_EQ(attach({{"CARDSIM_FAULT", r.fault}}), 0);
		program(r.len, r.programmed.data());
		const std::array<uint8_t, 16> hashed = key_bytes(r.hashed), right = key_bytes(r.programmed);
		unsigned wrong = 0;
		for (const tuple &t : flows) {
			ASSERT_EQ(send(shape_of(t)), 1u);
			const uint32_t want = toeplitz(t, r.words, hashed.data());
			const unsigned right_words = words_of_len(r.len);
			const uint32_t correct = right_words ? toeplitz(t, right_words, right.data()) : 0;
			std::vector<rte_mbuf *> got = drain(want & 15);
			ASSERT_EQ(got.size(), 1u) << rig::record_of(t);
			EXPECT_TRUE(got[0]->ol_flags & RTE_MBUF_F_RX_RSS_HASH);
			EXPECT_EQ(got[0]->hash.rss, want) << std::hex << rig::record_of(t);
			wrong += right_words == 0 || want != correct;
			rte_pktmbuf_free(got[0]);
		}
		/* The fault shows exactly where the card takes another key or
		 * length than the one programmed. */
		const bool shows = r.hashed != r.programmed || r.words != words_of_len(r.len);
		EXPECT_EQ(wrong > 0, shows) << wrong << " of " << flows.size() << " hashes wrong";
		EXPECT_EQ(drain_all(), 0u);
		ASSERT_EQ(cardsim_detach(), 0);
	}
}

} // namespace
