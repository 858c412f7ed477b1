/* The card classifying with the Verilated RTL engine (CARDSIM_ENGINE=rtl):
 * frames land on the queues, with the hashes, that the model gives them,
 * under the rig's seed key, a key that is not symmetric, length 64, RSS off
 * and keys changed between bursts; the key and length faults act on what the
 * engine is given, the other faults on what it returns, as with the model;
 * the host and the line side classify at once, each with an engine of its
 * own; the attach line names the engine only when it is the RTL one, and a
 * stand-in built without the engine refuses the setting. */
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include <rte_mbuf.h>

#include "card_fixture.h"
#include "cardsim.h"
#include "rig/text.h"

using namespace cardsim_test;

namespace {

using RtlEngine = CardTest;
using tuple = std::array<uint32_t, 3>;
using key = std::array<uint32_t, 4>;

struct delivery {
	unsigned queue;
	bool flagged;
	uint32_t hash;
	bool operator==(const delivery &) const = default;
};
using deliveries = std::map<tuple, delivery>;

constexpr key seed_key = {0x6D5A6D5A, 0x6D5A6D5A, 0x6D5A6D5A, 0x6D5A6D5A};
/* Not symmetric: a flow's two directions hash apart, and every key word
 * differs, so a word out of place changes hashes. */
constexpr key odd_key = {0x01234567, 0x89ABCDEF, 0x0F1E2D3C, 0x4B5A6978};
constexpr key other_key = {0xA5C3E187, 0x1F2E3D4C, 0x55AA33CC, 0x90817263};

/* The first 16 bytes of the published vectors' key, as four key words. */
key published_key_words()
{
	const std::array<uint8_t, 40> b = rig::published_key();
	key k;
	for (unsigned i = 0; i < 4; i++)
		k[i] = (uint32_t)b[4 * i] << 24 | b[4 * i + 1] << 16 | b[4 * i + 2] << 8 | b[4 * i + 3];
	return k;
}

std::vector<tuple> test_tuples()
{
	std::mt19937 rng(20);
	std::vector<tuple> flows = {rig::test_flow,
				    {rig::test_flow[1], rig::test_flow[0],
				     rig::test_flow[2] << 16 | rig::test_flow[2] >> 16}};
	while (flows.size() < 300)
		flows.push_back({(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()});
	return flows;
}

class RtlDelivery : public CardTest {
protected:
	/* Sends one frame of each tuple and takes every delivery back. */
	deliveries deliver_all(const std::vector<tuple> &flows)
	{
		std::vector<rte_mbuf *> frames;
		for (const tuple &t : flows)
			frames.push_back(make_frame(test_pool(), shape_of(t)));
		EXPECT_EQ(send(frames), flows.size());
		deliveries got;
		for (unsigned q = 0; q < rig::n_queues; q++) {
			for (rte_mbuf *m : drain(q)) {
				/* Without the flag the hash field means nothing. */
				const bool flagged = (m->ol_flags & RTE_MBUF_F_RX_RSS_HASH) != 0;
				delivery d{q, flagged, flagged ? m->hash.rss : 0};
				EXPECT_TRUE(got.emplace(tuple_of(m), d).second)
					<< "delivered twice: " << rig::record_of(tuple_of(m));
				rte_pktmbuf_free(m);
			}
		}
		return got;
	}
};

/* One row: the length and key programmed, in the order the rows run, so
 * that every change of key or length between bursts is seen by the
 * engine. */
struct config_case {
	const char *what;
	uint32_t len;
	key k;
};

TEST_F(RtlDelivery, FramesLandWhereTheModelPutsThem)
{
	if (!cardsim_rtl_engine_built())
		GTEST_SKIP() << "this stand-in was built without the RTL engine";
	const config_case rows[] = {
		{"seed key, length 96", 96, seed_key},
		{"a key that is not symmetric, length 96", 96, odd_key},
		{"a key that is not symmetric, length 64", 64, odd_key},
		{"seed key, length 64", 64, seed_key},
		{"RSS off: length 0", 0, odd_key},
		{"another key after RSS off, length 96", 96, other_key},
	};
	const std::vector<tuple> flows = test_tuples();
	std::map<std::string, std::vector<deliveries>> by_engine;
	for (const char *engine : {"model", "rtl"}) {
		ASSERT_EQ(attach({{"CARDSIM_ENGINE", engine}}), 0) << engine;
		for (const config_case &r : rows) {
			/* rxfan's writes, whose reset pulse clears the counters. */
			program(r.len, r.k.data());
			by_engine[engine].push_back(deliver_all(flows));
			cardsim_counters c = card_counters();
			EXPECT_EQ(c.c2h_packet, flows.size()) << engine << ", " << r.what;
			EXPECT_EQ(c.c2h_error, 0u) << engine << ", " << r.what;
		}
		ASSERT_EQ(cardsim_detach(), 0);
	}
	for (size_t i = 0; i < std::size(rows); i++) {
		const config_case &r = rows[i];
		SCOPED_TRACE(r.what);
		const deliveries &model = by_engine["model"][i], &rtl = by_engine["rtl"][i];
		ASSERT_EQ(model.size(), flows.size());
		ASSERT_EQ(rtl.size(), flows.size());
		const unsigned words = r.len == 96 ? 3 : r.len == 64 ? 2 : 0;
		const std::array<uint8_t, 16> kb = key_bytes(r.k);
		unsigned queues_used = 0;
		for (const tuple &t : flows) {
			/* The model as its own tests hold it, so that the two can
			 * never agree on something wrong. */
			const uint32_t h = words ? toeplitz(t, words, kb.data()) : 0;
			const delivery want{h & 15, words != 0, h};
			ASSERT_EQ(model.at(t), want) << rig::record_of(t);
			const delivery got = rtl.at(t);
			ASSERT_EQ(got, want) << rig::record_of(t) << std::hex << ": rtl hash " << got.hash
					     << " on queue " << std::dec << got.queue << ", model hash "
					     << std::hex << want.hash << " on queue " << std::dec
					     << want.queue;
			queues_used |= 1u << got.queue;
		}
		EXPECT_EQ(__builtin_popcount(queues_used), words ? 16 : 1);
	}
}

/* The key and length faults take effect on what the engine is given: the
 * engine hashes with the key and length the faulty card takes instead. */
TEST_F(RtlDelivery, KeyFaultsActOnWhatTheEngineIsGiven)
{
	if (!cardsim_rtl_engine_built())
		GTEST_SKIP() << "this stand-in was built without the RTL engine";
	struct fault_case {
		const char *fault;
		uint32_t len;
		key hashed;
		unsigned words;
	};
	const fault_case rows[] = {
		{"fixed-key", 96, seed_key, 3},
		{"key-order", 96, {odd_key[3], odd_key[2], odd_key[1], odd_key[0]}, 3},
		{"key-word0", 64, {odd_key[0], odd_key[0], odd_key[0], odd_key[0]}, 2},
		{"fixed-len", 64, odd_key, 3},
		{"addr-only", 96, odd_key, 2},
		{"default-key", 96, published_key_words(), 3},
	};
	const std::vector<tuple> flows = test_tuples();
	for (const fault_case &r : rows) {
		SCOPED_TRACE(r.fault);
		ASSERT_EQ(attach({{"CARDSIM_ENGINE", "rtl"}, {"CARDSIM_FAULT", r.fault}}), 0);
		program(r.len, odd_key.data());
		const deliveries got = deliver_all(flows);
		ASSERT_EQ(got.size(), flows.size());
		const std::array<uint8_t, 16> kb = key_bytes(r.hashed);
		for (const tuple &t : flows) {
			const uint32_t h = toeplitz(t, r.words, kb.data());
			ASSERT_EQ(got.at(t), (delivery{h & 15, true, h})) << rig::record_of(t);
		}
		ASSERT_EQ(cardsim_detach(), 0);
	}
}

/* The faults that act on what the engine returns (the queue, the hash,
 * the flag, the frame) do to the RTL engine's results what they do to the
 * model's: the same frames in the same order on every queue, with the same
 * hashes and flags, and the same counters. */
TEST_F(RtlDelivery, OtherFaultsActOnTheEnginesResultsAsOnTheModels)
{
	if (!cardsim_rtl_engine_built())
		GTEST_SKIP() << "this stand-in was built without the RTL engine";
	struct seen {
		std::vector<std::vector<std::pair<tuple, delivery>>> queues;
		cardsim_counters counters;
	};
	const std::vector<tuple> flows = test_tuples();
	for (const char *fault : {"misroute:3", "bad-hash:4", "no-hash", "dead-queue:7", "dup:5",
				  "drop:6", "one-way"}) {
		SCOPED_TRACE(fault);
		std::map<std::string, seen> by_engine;
		for (const char *engine : {"model", "rtl"}) {
			ASSERT_EQ(attach({{"CARDSIM_ENGINE", engine}, {"CARDSIM_FAULT", fault}}), 0);
			program(96, odd_key.data());
			std::vector<rte_mbuf *> frames;
			for (const tuple &t : flows)
				frames.push_back(make_frame(test_pool(), shape_of(t)));
			/* Both directions of a flow, for one-way. */
			for (const tuple &t : flows)
				frames.push_back(make_frame(test_pool(),
							    shape_of({t[1], t[0], t[2] << 16 | t[2] >> 16})));
			ASSERT_EQ(send(frames), 2 * flows.size());
			seen &s = by_engine[engine];
			s.queues.resize(rig::n_queues);
			for (unsigned q = 0; q < rig::n_queues; q++) {
				for (rte_mbuf *m : drain(q)) {
					const bool flagged = (m->ol_flags & RTE_MBUF_F_RX_RSS_HASH) != 0;
					s.queues[q].push_back(
						{tuple_of(m), {q, flagged, flagged ? m->hash.rss : 0}});
					rte_pktmbuf_free(m);
				}
			}
			s.counters = card_counters();
			ASSERT_EQ(cardsim_detach(), 0);
		}
		const seen &model = by_engine["model"], &rtl = by_engine["rtl"];
		for (unsigned q = 0; q < rig::n_queues; q++)
			EXPECT_TRUE(rtl.queues[q] == model.queues[q]) << "queue " << q;
		EXPECT_EQ(std::memcmp(&rtl.counters, &model.counters, sizeof model.counters), 0);
		EXPECT_GT(model.counters.c2h_packet, 0u);
	}
}

/* The line side's thread and the host's transmit path classify at the same
 * time, each with its own engine; every frame of either lands on the queue
 * of its hash under a key that sends a flow's two directions apart. */
TEST_F(RtlDelivery, HostAndLineSideEachRunTheirOwnEngineAtOnce)
{
	if (!cardsim_rtl_engine_built())
		GTEST_SKIP() << "this stand-in was built without the RTL engine";
	ASSERT_EQ(attach({{"CARDSIM_ENGINE", "rtl"},
			  {"CARDSIM_FLOWS", "64"},
			  {"CARDSIM_INGRESS_PPS", "200000"}}),
		  0);
	program(96, odd_key.data());
	const std::vector<tuple> flows = test_tuples();
	unsigned sent = 0, received = 0;
	for (int round = 0; round < 400 && (round < 20 || received < sent + 4000); round++) {
		std::vector<rte_mbuf *> frames;
		for (const tuple &t : flows)
			frames.push_back(make_frame(test_pool(), shape_of(t)));
		sent += send(frames);
		received += drain_all();
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	}
	received += drain_all();
	ASSERT_EQ(cardsim_detach(), 0);
	ASSERT_GE(received, sent + 4000) << "the line side added too few frames";
	const std::array<uint8_t, 16> kb = key_bytes(odd_key);
	size_t records = 0;
	for (unsigned q = 0; q < rig::n_queues; q++) {
		for (const std::string &r : rig::split_lines(dump_log(q))) {
			ASSERT_EQ(toeplitz(words_of(r), 3, kb.data()) & 15, q) << r;
			records++;
		}
	}
	EXPECT_EQ(records, received);
}

/* The attach line names the RTL engine, and the module it runs; with the
 * model's, chosen or by default, it is as it always was. A value that names
 * no engine, or the RTL engine in a stand-in built without it, fails the
 * attach with a line that says so. */
TEST_F(RtlEngine, AttachLineNamesTheRtlEngineOnly)
{
	const bool built = cardsim_rtl_engine_built() != 0;
	struct row {
		const char *engine;	/* null: CARDSIM_ENGINE unset */
		int ret;
		const char *said;	/* the end of the attach line, or the error */
	};
	const row rows[] = {
		{nullptr, 0, "sink 0\n"},
		{"model", 0, "sink 0\n"},
		built ? row{"rtl", 0, "sink 0, engine rtl\n"}
		      : row{"rtl", -ENOTSUP,
			    "cardsim: CARDSIM_ENGINE=rtl: this stand-in was built without the RTL "
			    "engine (Verilator was not found when the tree was configured; install "
			    "verilator and configure again)\n"},
		{"verilog", -EINVAL,
		 "cardsim: CARDSIM_ENGINE=\"verilog\" is not an RSS engine (model or rtl)\n"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.engine ? r.engine : "unset");
		std::map<std::string, std::string> env;
		if (r.engine)
			env["CARDSIM_ENGINE"] = r.engine;
		std::string text;
		int ret;
		{
			log_capture log;
			ret = attach(env);
			text = log.text();
		}
		unsetenv("CARDSIM_ENGINE");
		ASSERT_EQ(ret, r.ret) << text;
		const std::string said = r.said;
		if (ret != 0) {
			EXPECT_NE(text.find(said), std::string::npos) << text;
			EXPECT_EQ(cardsim_attached_port(), -1);
			continue;
		}
		size_t at = text.find("cardsim: attached to port 0: ");
		ASSERT_NE(at, std::string::npos) << text;
		std::string line = text.substr(at, text.find('\n', at) + 1 - at);
		EXPECT_EQ(line.substr(line.size() - std::min(line.size(), said.size())), said) << line;
		const bool rtl = said.find("engine rtl") != std::string::npos;
		EXPECT_EQ(rig::count(text, "cardsim: RSS engine: module "), rtl ? 1u : 0u) << text;
		ASSERT_EQ(cardsim_detach(), 0);
	}
}

} // namespace
