/* The engine this build runs (the reference rss_engine.sv unless RIG_RSS_RTL
 * names another), through its Verilated model, against DPDK's rte_softrss:
 * random keys and tuples under both hash lengths, RSS off, the published
 * vectors, key and length changes between calls, and engines on two threads. */
#include <gtest/gtest.h>

#include <thread>

#include "engine_oracle.h"
#include "rig/facts.h"
#include "rtl_engine.h"

using namespace rtl_test;

namespace {

/* Calls of every size a burst may have, the key changed before each. */
TEST(RtlEngine, HashesRandomTuplesLikeRteSoftrssUnderRandomKeys)
{
	std::unique_ptr<cardsim::rtl_engine> engine = cardsim::make_rtl_engine();
	std::mt19937 rng(96);
	for (uint32_t len : {96u, 64u}) {
		engine->set_hash_len_bits(len);
		for (size_t n : {1, 2, 3, 32, 64, 500}) {
			key_words key = random_key(rng);
			engine->set_key(key.data());
			std::vector<tuple> tuples = random_tuples(rng, n);
			std::vector<cardsim::rss_result> got = classify(*engine, tuples);
			for (size_t i = 0; i < n; i++) {
				cardsim::rss_result want = expected(tuples[i], len, key);
				ASSERT_EQ(got[i].hash, want.hash)
					<< "length " << len << ", tuple " << i << " of " << n << ": "
					<< hex(tuples[i]);
				ASSERT_EQ(got[i].queue, want.queue) << "hash " << std::hex << want.hash;
			}
		}
	}
}

/* Every single input bit alone picks its own key window: a bit order or
 * word order slip shows in the first wrong row. */
TEST(RtlEngine, HashesEverySingleInputBitLikeRteSoftrss)
{
	std::unique_ptr<cardsim::rtl_engine> engine = cardsim::make_rtl_engine();
	std::mt19937 rng(1);
	key_words key = random_key(rng);
	engine->set_key(key.data());
	engine->set_hash_len_bits(96);
	std::vector<tuple> tuples;
	for (unsigned bit = 0; bit < 96; bit++) {
		tuple t = {0, 0, 0};
		t[bit / 32] = 0x80000000u >> (bit % 32);
		tuples.push_back(t);
	}
	std::vector<cardsim::rss_result> got = classify(*engine, tuples);
	for (unsigned bit = 0; bit < 96; bit++)
		EXPECT_EQ(got[bit].hash, expected(tuples[bit], 96, key).hash) << "input bit " << bit;
}

/* Any length but 96 and 64 turns RSS off: hash 0 and queue 0, also at
 * power-on, when the length register is still 0. */
TEST(RtlEngine, GivesHashZeroAndQueueZeroWithRssOff)
{
	std::mt19937 rng(0);
	std::vector<tuple> tuples = random_tuples(rng, 64);
	{
		std::unique_ptr<cardsim::rtl_engine> engine = cardsim::make_rtl_engine();
		for (const cardsim::rss_result &r : classify(*engine, tuples)) {
			EXPECT_EQ(r.hash, 0u) << "power-on";
			EXPECT_EQ(r.queue, 0u) << "power-on";
		}
	}
	std::unique_ptr<cardsim::rtl_engine> engine = cardsim::make_rtl_engine();
	key_words key = random_key(rng);
	engine->set_key(key.data());
	for (uint32_t len : {0u, 1u, 32u, 63u, 65u, 95u, 97u, 128u, 96u + 256u, 0xFFFFFFFFu}) {
		engine->set_hash_len_bits(len);
		for (const cardsim::rss_result &r : classify(*engine, tuples)) {
			ASSERT_EQ(r.hash, 0u) << "length " << len;
			ASSERT_EQ(r.queue, 0u) << "length " << len;
		}
	}
}

/* The published IPv4 vectors under the first 16 bytes of their key:
 * hash_ipv4_tcp is the 12-byte input (length 96), hash_ipv4 the 8-byte one
 * (length 64). */
TEST(RtlEngine, ReproducesThePublishedIpv4Vectors)
{
	std::unique_ptr<cardsim::rtl_engine> engine = cardsim::make_rtl_engine();
	key_words key = published_key_words();
	engine->set_key(key.data());
	std::vector<rig::published_vector> rows = rig::published_vectors();
	std::vector<tuple> tuples;
	for (const rig::published_vector &v : rows)
		tuples.push_back({v.src_addr, v.dst_addr, (uint32_t)v.src_port << 16 | v.dst_port});
	for (uint32_t len : {96u, 64u}) {
		engine->set_hash_len_bits(len);
		std::vector<cardsim::rss_result> got = classify(*engine, tuples);
		for (size_t i = 0; i < rows.size(); i++) {
			uint32_t want = len == 96 ? rows[i].hash_ipv4_tcp : rows[i].hash_ipv4;
			EXPECT_EQ(got[i].hash, want) << "length " << len << ": " << hex(tuples[i]);
			EXPECT_EQ(got[i].queue, want & 15) << "length " << len << ": " << hex(tuples[i]);
		}
	}
}

/* rxfan's key: its test flow and the flow's reverse both on queue 7. */
TEST(RtlEngine, SendsTheTestFlowAndItsReverseToQueue7UnderTheSymmetricKey)
{
	std::unique_ptr<cardsim::rtl_engine> engine = cardsim::make_rtl_engine();
	key_words key = symmetric_key();
	engine->set_key(key.data());
	engine->set_hash_len_bits(96);
	std::vector<cardsim::rss_result> got =
		classify(*engine, {rig::test_flow, rig::test_flow_reverse});
	EXPECT_EQ(got[0].queue, rig::test_flow_queue);
	EXPECT_EQ(got[1].queue, rig::test_flow_queue);
	EXPECT_EQ(got[0].hash, got[1].hash);
}

/* A key or length set between two calls holds for every tuple of the next
 * call and none of the one before, however the calls follow each other. */
TEST(RtlEngine, AppliesEachKeyAndLengthToTheCallsAfterIt)
{
	std::unique_ptr<cardsim::rtl_engine> engine = cardsim::make_rtl_engine();
	std::mt19937 rng(7);
	std::vector<tuple> tuples = random_tuples(rng, 40);
	struct step {
		bool new_key;
		uint32_t len;
	};
	const step steps[] = {{true, 96}, {false, 64}, {true, 64}, {false, 96},
			      {false, 0}, {true, 96}, {true, 96}, {false, 64}};
	key_words key = random_key(rng);
	for (size_t s = 0; s < std::size(steps); s++) {
		if (steps[s].new_key) {
			key = random_key(rng);
			engine->set_key(key.data());
		}
		engine->set_hash_len_bits(steps[s].len);
		std::vector<cardsim::rss_result> got = classify(*engine, tuples);
		for (size_t i = 0; i < tuples.size(); i++)
			ASSERT_EQ(got[i].hash, expected(tuples[i], steps[s].len, key).hash)
				<< "step " << s << ", tuple " << i;
	}
}

/* The stand-in's host path and line side each will run an engine of its
 * own, on its own thread; one engine is made on this thread and runs on
 * another, as an engine made at attach runs on the transmit lcore. */
TEST(RtlEngine, RunsEnginesOnTwoThreadsSideBySide)
{
	std::unique_ptr<cardsim::rtl_engine> engines[2] = {cardsim::make_rtl_engine(),
							   cardsim::make_rtl_engine()};
	std::mt19937 rng(2);
	key_words keys[2] = {random_key(rng), random_key(rng)};
	std::vector<tuple> tuples = random_tuples(rng, 256);
	size_t wrong[2] = {0, 0};
	bool kept[2] = {true, true};
	auto run = [&](unsigned e) {
		engines[e]->set_key(keys[e].data());
		engines[e]->set_hash_len_bits(96);
		auto in = std::make_unique<uint32_t[][3]>(tuples.size());
		for (size_t i = 0; i < tuples.size(); i++)
			for (unsigned w = 0; w < 3; w++)
				in[i][w] = tuples[i][w];
		std::vector<cardsim::rss_result> got(tuples.size());
		for (unsigned round = 0; round < 200 && kept[e]; round++) {
			kept[e] = engines[e]->classify(in.get(), tuples.size(), got.data());
			for (size_t i = 0; i < tuples.size(); i++)
				wrong[e] += got[i].hash != expected(tuples[i], 96, keys[e]).hash;
		}
	};
	std::thread other(run, 1);
	run(0);
	other.join();
	for (unsigned e = 0; e < 2; e++) {
		EXPECT_TRUE(kept[e]) << engines[e]->error();
		EXPECT_EQ(wrong[e], 0u) << "engine " << e;
	}
}

} // namespace
