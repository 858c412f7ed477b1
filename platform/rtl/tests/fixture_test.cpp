/* The test engines of fixtures/test_engines.sv through their Verilated
 * models: each faulty engine gives exactly the hash its fault makes (so it
 * really is that fault) and sends rxfan's flows to other queues than the
 * checker expects (so the rig can catch it); the pipelined engine is right
 * whatever its timing; the misbehaving one is reported, never waited for. */
#include <gtest/gtest.h>

#include <functional>

#include "engine_oracle.h"
#include "rtl_engine.h"

namespace cardsim {
std::unique_ptr<rtl_engine> make_fault_key_reversed();
std::unique_ptr<rtl_engine> make_fault_tuple_byte_order();
std::unique_ptr<rtl_engine> make_fault_last_bit_dropped();
std::unique_ptr<rtl_engine> make_pipelined_engine();
std::unique_ptr<rtl_engine> make_misbehaving_engine();
} // namespace cardsim

using namespace rtl_test;

namespace {

key_words bits_reversed(const key_words &key)
{
	key_words reversed;
	for (unsigned i = 0; i < 4; i++) {
		uint32_t w = key[3 - i], r = 0;
		for (unsigned b = 0; b < 32; b++)
			r |= (w >> b & 1) << (31 - b);
		reversed[i] = r;
	}
	return reversed;
}

tuple bytes_swapped(const tuple &t)
{
	return {__builtin_bswap32(t[0]), __builtin_bswap32(t[1]), __builtin_bswap32(t[2])};
}

tuple last_bit_cleared(const tuple &t)
{
	return {t[0], t[1], t[2] & ~UINT32_C(1)};
}

struct fault_case {
	const char *name;
	std::unique_ptr<cardsim::rtl_engine> (*make)();
	/* What the faulty engine hashes in place of the tuple and the key. */
	std::function<tuple(const tuple &)> input;
	std::function<key_words(const key_words &)> key;
	/* Of four tuples, how many it gets wrong at least: a fault of one
	 * bit strikes only the tuples that have it set. */
	unsigned wrong_of_4;
};

const fault_case fault_cases[] = {
	{"key bits reversed", cardsim::make_fault_key_reversed, [](const tuple &t) { return t; },
	 bits_reversed, 3},
	{"tuple words in byte-lane order", cardsim::make_fault_tuple_byte_order, bytes_swapped,
	 [](const key_words &k) { return k; }, 3},
	{"tuple's last bit not hashed", cardsim::make_fault_last_bit_dropped, last_bit_cleared,
	 [](const key_words &k) { return k; }, 1},
};

TEST(RtlFaultyEngine, GivesTheHashOfItsFaultAndNotTheTuplesOwn)
{
	std::mt19937 rng(4);
	for (const fault_case &c : fault_cases) {
		std::unique_ptr<cardsim::rtl_engine> engine = c.make();
		for (uint32_t len : {96u, 64u}) {
			key_words key = random_key(rng);
			engine->set_key(key.data());
			engine->set_hash_len_bits(len);
			std::vector<tuple> tuples = random_tuples(rng, 200);
			std::vector<cardsim::rss_result> got = classify(*engine, tuples);
			size_t right = 0;
			for (size_t i = 0; i < tuples.size(); i++) {
				cardsim::rss_result faulty = expected(c.input(tuples[i]), len, c.key(key));
				ASSERT_EQ(got[i].hash, faulty.hash) << c.name << ", length " << len << ": "
								   << hex(tuples[i]);
				ASSERT_EQ(got[i].queue, faulty.queue) << c.name;
				right += got[i].hash == expected(tuples[i], len, key).hash;
			}
			/* At length 64 the last bit is not hashed anyway. */
			if (c.wrong_of_4 == 3) {
				EXPECT_LT(right, tuples.size() / 10) << c.name << ", length " << len;
			}
		}
	}
}

/* Under rxfan's symmetric key and length 96, most flows (of the last bit's
 * fault, those with it set) land elsewhere than the hash selects, both
 * directions alike: a rig run sees flows on the wrong queues. */
TEST(RtlFaultyEngine, SendsMostFlowsToOtherQueuesUnderRxfansKey)
{
	std::mt19937 rng(16);
	std::vector<tuple> tuples = random_tuples(rng, 400);
	key_words key = symmetric_key();
	for (const fault_case &c : fault_cases) {
		std::unique_ptr<cardsim::rtl_engine> engine = c.make();
		engine->set_key(key.data());
		engine->set_hash_len_bits(96);
		std::vector<cardsim::rss_result> got = classify(*engine, tuples);
		size_t misplaced = 0;
		for (size_t i = 0; i < tuples.size(); i++)
			misplaced += got[i].queue != expected(tuples[i], 96, key).queue;
		EXPECT_GT(misplaced, tuples.size() * c.wrong_of_4 / 4) << c.name;
	}
}

/* Latency 4 and a tuple on two cycles of three: a harness that took a tuple
 * the engine was not ready for, or stopped before the last result, gets
 * wrong hashes here. The key changes between calls, and the later stages
 * read it, so the harness must also drain a call before the next key. */
TEST(RtlPipelinedEngine, IsRightWhateverItsLatencyAndPace)
{
	std::unique_ptr<cardsim::rtl_engine> engine = cardsim::make_pipelined_engine();
	std::mt19937 rng(3);
	for (size_t n : {1, 2, 3, 5, 100, 7}) {
		for (uint32_t len : {96u, 64u}) {
			key_words key = random_key(rng);
			engine->set_key(key.data());
			engine->set_hash_len_bits(len);
			std::vector<tuple> tuples = random_tuples(rng, n);
			std::vector<cardsim::rss_result> got = classify(*engine, tuples);
			for (size_t i = 0; i < n; i++)
				ASSERT_EQ(got[i].hash, expected(tuples[i], len, key).hash)
					<< n << " tuples, tuple " << i << ", length " << len;
		}
	}
}

struct misbehaviour {
	uint32_t source; /* the source address the engine reacts to */
	bool last;	 /* the tuple ends the call; else a right one follows */
	const char *error;
};

TEST(RtlMisbehavingEngine, IsReportedForEachBreachOfTheHandshake)
{
	const misbehaviour cases[] = {
		{0xDEAD0001, true, "gave no result for a tuple taken"},
		{0xDEAD0001, false, "gave no result for a tuple taken"},
		{0xDEAD0002, true, "gave a result with no tuple in flight"},
		{0xDEAD0003, false, "did not take a tuple (in_ready low)"},
		{0xDEAD0004, true, "ran $finish at "},
		{0xDEAD0005, true, "ran $stop at "},
		{0xDEAD0006, true, "ran $fatal at "},
		{0xDEAD0006, false, ": tuple from 0xDEAD0006\")"},
		{0xDEAD0007, true, "stopped in Verilator: "},
		{0xDEAD0007, false, "region did not converge."},
	};
	std::mt19937 rng(5);
	for (const misbehaviour &m : cases) {
		std::unique_ptr<cardsim::rtl_engine> engine = cardsim::make_misbehaving_engine();
		key_words key = random_key(rng);
		engine->set_key(key.data());
		engine->set_hash_len_bits(96);
		/* Right until it meets the tuple. */
		std::vector<tuple> tuples = random_tuples(rng, 10);
		std::vector<cardsim::rss_result> got = classify(*engine, tuples);
		for (size_t i = 0; i < tuples.size(); i++)
			ASSERT_EQ(got[i].hash, expected(tuples[i], 96, key).hash);
		EXPECT_EQ(engine->error(), "");

		tuples[4][0] = m.source;
		tuples.resize(m.last ? 5 : 6);
		std::vector<cardsim::rss_result> results(tuples.size());
		auto in = std::make_unique<uint32_t[][3]>(tuples.size());
		for (size_t i = 0; i < tuples.size(); i++)
			for (unsigned w = 0; w < 3; w++)
				in[i][w] = tuples[i][w];
		/* The engine's process goes on, and its standard output, which
		 * is rxfan's, holds nothing of Verilator's. */
		testing::internal::CaptureStdout();
		EXPECT_FALSE(engine->classify(in.get(), tuples.size(), results.data()))
			<< std::hex << m.source;
		EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << std::hex << m.source;
		EXPECT_NE(engine->error().find(m.error), std::string::npos)
			<< std::hex << m.source << ": " << engine->error();
		EXPECT_NE(engine->error().find("misbehaving_engine"), std::string::npos);

		std::string first = engine->error();
		EXPECT_FALSE(engine->classify(in.get(), 1, results.data())) << "stays broken";
		EXPECT_EQ(engine->error(), first);
	}
}

} // namespace
