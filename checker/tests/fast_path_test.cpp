// Each fast path, forced whatever the CPU would pick, against the exact
// decoder and hash: the same first failing record, with the same words and
// hashes, on logs of every queue and on any bytes, under keys that fold,
// keys that are symmetric without folding and keys that are not symmetric,
// for both hash lengths. A path that this CPU cannot run is skipped, and
// says why.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "fold_paths.h"
#include "fold_table.h"
#include "log_scan.h"
#include "tuples.h"

namespace {

using checker_test::KeyCase;
using checker_test::KeyedTuples;
using checker_test::kQueueTuples;
using checker_test::record_text;
using checker_test::Rng;
using checker_test::Tuple;
using checker_test::Verdict;

constexpr size_t kChunk = 256; // records a fast path folds at once

// The path's row of the checker's table: its stage, what it needs from the
// CPU, and how many records it flags together.
const scan_path_info &info(scan_path path)
{
	return scan_path_table[path];
}

// Every path of the table, so that a new row is tested as it is added.
std::vector<scan_path> all_paths()
{
	std::vector<scan_path> paths;
	for (int p = 0; p < SCAN_PATH_COUNT; p++)
		paths.push_back(scan_path(p));
	return paths;
}

uint32_t word_xor(const Tuple &t)
{
	return (t[0] >> 16) ^ (t[0] & 0xFFFF) ^ (t[1] >> 16) ^ (t[1] & 0xFFFF) ^ (t[2] >> 16) ^
	       (t[2] & 0xFFFF);
}

// A path and a key, by their index in the paths' table and in key_cases().
using PathAndKey = std::tuple<scan_path, size_t>;

class FastPath : public ::testing::TestWithParam<PathAndKey> {
protected:
	void SetUp() override
	{
		const scan_path path = std::get<0>(GetParam());
		scan_tables_init(&tables_, &keyed_.key());
		if (!scan_path_supported(path))
			GTEST_SKIP() << "this CPU cannot run the " << scan_path_name(path)
				     << " path: it lacks " << info(path).needs;
		ASSERT_EQ(scan_tables_use_path(&tables_, path), 0);
		ASSERT_EQ(bool(tables_.symmetric), key_case().symmetric);
		ASSERT_EQ(bool(tables_.folds), key_case().folds);
	}

	static const KeyCase &key_case() { return checker_test::key_cases()[std::get<1>(GetParam())]; }

	// judge_records on the log's complete records, checked against the
	// record-by-record model.
	void expect_model(const std::string &log, int32_t queue)
	{
		const size_t count = log.size() / 25;
		scan_result res{};
		const size_t got = judge_records(
			&tables_, queue, reinterpret_cast<const unsigned char *>(log.data()), count,
			&res);
		const Verdict want = keyed_.verdict(log, queue);
		if (want.first_failing == UINT64_MAX) {
			ASSERT_EQ(got, count) << "a record failed that the exact path passes";
			return;
		}
		ASSERT_EQ(got, want.first_failing);
		EXPECT_EQ(Tuple(std::to_array(res.t)), want.t);
		EXPECT_EQ(Tuple(std::to_array(res.r)), want.r);
		EXPECT_EQ(res.t_res, want.t_res);
		EXPECT_EQ(res.r_res, want.r_res);
	}

	// The log holds records of the queue but for record at: it fails there
	// unless the exact decoder and hash put that one in the queue too.
	void expect_only_failure_at(const std::string &log, int32_t queue, size_t at)
	{
		Tuple t{0, 0, 0}, r;
		data_atoi(log.data() + at * 25, t.data());
		reverse_tuple(t.data(), r.data());
		const int32_t h = int32_t(keyed_.queue(t));
		scan_result res{};
		const size_t got = judge_records(
			&tables_, queue, reinterpret_cast<const unsigned char *>(log.data()),
			log.size() / 25, &res);
		if (h == queue && (!key_case().symmetric || int32_t(keyed_.queue(r)) == queue)) {
			EXPECT_EQ(got, log.size() / 25);
			return;
		}
		ASSERT_EQ(got, at);
		EXPECT_EQ(Tuple(std::to_array(res.t)), t);
		EXPECT_EQ(res.t_res, h);
		EXPECT_EQ(res.r_res, int32_t(keyed_.queue(r)));
	}

	KeyedTuples keyed_{key_case()};
	scan_tables tables_;
};

TEST(FastPathChoice, WidestPathThisCpuRunsIsTheDefault)
{
	scan_tables tables;
	scan_tables_init(&tables, &rss_default_key);
	EXPECT_TRUE(scan_path_supported(tables.path));
	for (int p = tables.path + 1; p < SCAN_PATH_COUNT; p++)
		EXPECT_FALSE(scan_path_supported(scan_path(p))) << scan_path_name(scan_path(p));
	EXPECT_TRUE(scan_path_supported(SCAN_PATH_SCALAR));
	EXPECT_EQ(scan_tables_use_path(&tables, SCAN_PATH_COUNT), -ENOTSUP);
}

TEST(FastPathChoice, FixedTuplesHashToTheirQueues)
{
	for (uint32_t q = 0; q < 16; q++)
		EXPECT_EQ(sw_hash(kQueueTuples[q].data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK), q);
}

// Log q holds the fixed tuple of queue h among records of queue q, at a
// place that moves with q and h through the groups and vector lanes of a
// chunk: it fails there unless h is q (and, under a key that is not
// symmetric, passes whatever its reverse tuple's queue).
TEST_P(FastPath, TupleOfEveryQueueInEveryLog)
{
	Rng rng(1010);
	for (int32_t q = 0; q < 16; q++) {
		const std::string base = keyed_.records_for_queue(rng, q, kChunk + 64);
		for (int32_t h = 0; h < 16; h++) {
			SCOPED_TRACE(::testing::Message() << "log " << q << ", tuple of queue " << h);
			const size_t at = 17 + size_t(16 * q + h) * 13 % kChunk;
			std::string log = base;
			log.replace(at * 25, 25, record_text(keyed_.fixed(h)));
			expect_only_failure_at(log, q, at);
		}
	}
}

// One character of one record replaced by a byte outside the lowercase
// digits, at every character position of every record place in a block of
// 64 (all lanes of every width): bytes that decode without carry (0x3A to
// 0x3F) may stay on the fast path, all others must reach the exact path.
TEST_P(FastPath, EveryCharacterOfEveryLaneIsDecodedExactly)
{
	const std::string all = {'A', 'F', ':', '?', '`', 'g', '/', ' ', '\n', '\0', '\x80', '\xff'};
	// The other keys share the decoding with the default; each lane's terms
	// are their own, and meet a byte of each kind: carried, not carried,
	// below the digits and negative.
	const std::string odd = std::get<1>(GetParam()) == 0 ? all : std::string("A:\n\xff");
	Rng rng(2020);
	const std::string base = keyed_.records_for_queue(rng, 9, kChunk);
	for (size_t rec = 0; rec < 64; rec++) {
		for (size_t pos = 0; pos < 24; pos++) {
			for (unsigned char b : odd) {
				SCOPED_TRACE(::testing::Message() << "record " << rec << " character "
								  << pos << " byte " << int(b));
				std::string log = base;
				log[rec * 25 + pos] = char(b);
				expect_only_failure_at(log, 9, rec);
			}
		}
	}
}

// Random logs of any length around the chunk size: mostly records of the
// queue, some of other queues, characters from an alphabet of digits, the
// bytes after '9', uppercase, bytes from 0x80 and line ends in odd places,
// and any end-of-record byte.
TEST_P(FastPath, AgreesWithTheExactPathOnAnyBytes)
{
	const std::string alphabet = "0123456789abcdef:;<=>?ABCDEFg` \n\x80\xff";
	Rng rng(3030);
	// The other keys share the decoding and its edges with the default.
	const int rounds = std::get<1>(GetParam()) == 0 ? 400 : 100;
	for (int round = 0; round < rounds; round++) {
		const int32_t q = int32_t(rng() % 16);
		const size_t count = kChunk / 2 + rng() % (3 * kChunk);
		std::string log;
		for (size_t i = 0; i < count; i++) {
			const uint32_t kind = rng() % 1000;
			Tuple t = keyed_.for_queue(rng, kind < 3 ? rng() % 16 : q);
			std::string rec = record_text(t, char(rng()));
			if (kind < 2u + uint32_t(round) % 7)
				rec[rng() % 24] = alphabet[rng() % alphabet.size()];
			log += rec;
		}
		log.resize(log.size() + rng() % 25, 'a'); // a partial record at the end
		SCOPED_TRACE(::testing::Message() << "round " << round);
		expect_model(log, q);
		if (HasFatalFailure())
			return;
	}
}

// The stage itself, not only the verdict: a path that sent every record to
// the exact path would give the right verdicts, slowly.
TEST_P(FastPath, FoldsEachRecordToTheIndexOfItsXorAndFlagsOnlyItsBlock)
{
	if (!key_case().folds)
		GTEST_SKIP() << "the key does not fold";
	alignas(64) unsigned char folded[FOLD_CHUNK_BYTES];
	const fold_chunk_fn fold_chunk = info(std::get<0>(GetParam())).fold_chunk;
	const size_t block = info(std::get<0>(GetParam())).block_records;
	Rng rng(5050);
	for (int round = 0; round < 50; round++) {
		std::vector<Tuple> tuples;
		std::string log;
		for (size_t i = 0; i < kChunk; i++) {
			tuples.push_back({rng(), rng(), rng()});
			log += record_text(tuples.back(), char(rng()));
		}
		// The six bytes after '9' decode without carry, like a to f.
		if (round % 2)
			log[(rng() % kChunk) * 25 + rng() % 24] = char(0x3A + rng() % 6);
		const auto *recs = reinterpret_cast<const unsigned char *>(log.data());
		ASSERT_EQ(fold_chunk(recs, folded, tables_.text_mask), 0u) << "round " << round;
		for (size_t i = 0; i < kChunk; i++) {
			Tuple t{0, 0, 0};
			data_atoi(log.data() + i * 25, t.data());
			uint32_t nibbles;
			std::memcpy(&nibbles, folded + i * 25, sizeof(nibbles));
			ASSERT_EQ(fold_index(nibbles), fold_index_of_xor(word_xor(t))) << "record " << i;
		}

		const size_t at = rng() % kChunk;
		log[at * 25 + rng() % 24] = 'A';
		const uint32_t flagged = fold_chunk(recs, folded, tables_.text_mask);
		const size_t first = at / block * block / 16, groups = block / 16;
		EXPECT_EQ(flagged, ((1u << groups) - 1) << first) << "record " << at;
	}
}

// The terms' stage likewise: records of the queue, with the six bytes after
// '9' anywhere, are vouched for; a record of another queue, or a byte
// outside the digits, flags its block and no other.
TEST_P(FastPath, SumsTheTermsOfEachRecordAndFlagsOnlyTheBlockOfAnother)
{
	if (key_case().folds)
		GTEST_SKIP() << "the key folds";
	const terms_chunk_fn terms_chunk = info(std::get<0>(GetParam())).terms_chunk;
	const size_t block = info(std::get<0>(GetParam())).block_records;
	Rng rng(6060);
	for (int round = 0; round < 50; round++) {
		const uint32_t q = rng() % 16;
		std::string log;
		for (size_t i = 0; i < kChunk; i++)
			log += record_text(keyed_.for_queue(rng, q), char(rng()));
		// A letter's twin among the six bytes after '9' decodes to the
		// same digit, and keeps the record in its queue.
		if (round % 2) {
			const size_t letter = log.find_first_of("abcdef", (rng() % kChunk) * 25);
			if (letter != std::string::npos && letter % 25 < 24)
				log[letter] = char(0x3A + log[letter] - 'a');
		}
		const auto *recs = reinterpret_cast<const unsigned char *>(log.data());
		ASSERT_EQ(terms_chunk(recs, &tables_, q), 0u) << "round " << round;

		const size_t at = rng() % kChunk;
		std::string other = log;
		other.replace(at * 25, 24, record_text(keyed_.for_queue(rng, (q + 1 + rng() % 15) % 16)),
			      0, 24);
		std::string odd = log;
		odd[at * 25 + rng() % 24] = 'A';
		const size_t first = at / block * block / 16, groups = block / 16;
		for (const std::string *bad : {&other, &odd})
			EXPECT_EQ(terms_chunk(reinterpret_cast<const unsigned char *>(bad->data()),
					      &tables_, q),
				  ((1u << groups) - 1) << first)
				<< "record " << at;
	}
}

TEST_P(FastPath, EndOfRecordByteIsNeverRead)
{
	Rng rng(4040);
	for (int end = 0; end < 256; end++) {
		std::string log;
		for (size_t i = 0; i < kChunk; i++)
			log += record_text(keyed_.for_queue(rng, 4), char(end));
		scan_result res{};
		EXPECT_EQ(judge_records(&tables_, 4, reinterpret_cast<const unsigned char *>(log.data()),
					kChunk, &res),
			  kChunk)
			<< "end byte " << end;
	}
}

std::vector<size_t> all_keys()
{
	std::vector<size_t> keys;
	for (size_t k = 0; k < checker_test::key_cases().size(); k++)
		keys.push_back(k);
	return keys;
}

INSTANTIATE_TEST_SUITE_P(PathsAndKeys, FastPath,
			 ::testing::Combine(::testing::ValuesIn(all_paths()),
					    ::testing::ValuesIn(all_keys())),
			 [](const ::testing::TestParamInfo<PathAndKey> &p) {
				 return std::string(scan_path_name(std::get<0>(p.param))) + "_" +
					checker_test::key_cases()[std::get<1>(p.param)].name;
			 });

} // namespace
