// Each fast path, forced whatever the CPU would pick, against the exact
// decoder and hash: the same first failing record, with the same words and
// hashes, on logs of every queue and on any bytes. A path that this CPU
// cannot run is skipped, and says why.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "fold_paths.h"
#include "fold_table.h"
#include "log_scan.h"
#include "tuples.h"

namespace {

using checker_test::kQueueTuples;
using checker_test::model_verdict;
using checker_test::record_text;
using checker_test::records_for_queue;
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

class FastPath : public ::testing::TestWithParam<scan_path> {
protected:
	void SetUp() override
	{
		scan_tables_init(&tables_, RSS_SYMMETRIC_KEY);
		if (!scan_path_supported(GetParam()))
			GTEST_SKIP() << "this CPU cannot run the " << scan_path_name(GetParam())
				     << " path: it lacks " << info(GetParam()).needs;
		ASSERT_EQ(scan_tables_use_path(&tables_, GetParam()), 0);
	}

	// judge_records on the log's complete records, checked against the
	// record-by-record model.
	void expect_model(const std::string &log, int32_t queue)
	{
		const size_t count = log.size() / 25;
		scan_result res{};
		const size_t got = judge_records(
			&tables_, queue, reinterpret_cast<const unsigned char *>(log.data()), count,
			&res);
		const Verdict want = model_verdict(log, queue);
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
		Tuple t{0, 0, 0};
		data_atoi(log.data() + at * 25, t.data());
		const int32_t h = int32_t(sw_hash(t.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK));
		scan_result res{};
		const size_t got = judge_records(
			&tables_, queue, reinterpret_cast<const unsigned char *>(log.data()),
			log.size() / 25, &res);
		if (h == queue) {
			EXPECT_EQ(got, log.size() / 25);
			return;
		}
		ASSERT_EQ(got, at);
		EXPECT_EQ(Tuple(std::to_array(res.t)), t);
		EXPECT_EQ(res.t_res, h);
		EXPECT_EQ(res.r_res, h);
	}

	scan_tables tables_;
};

TEST(FastPathChoice, WidestPathThisCpuRunsIsTheDefault)
{
	scan_tables tables;
	scan_tables_init(&tables, RSS_SYMMETRIC_KEY);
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
// chunk: it fails there unless h is q.
TEST_P(FastPath, TupleOfEveryQueueInEveryLog)
{
	Rng rng(1010);
	for (int32_t q = 0; q < 16; q++) {
		const std::string base = records_for_queue(rng, q, kChunk + 64);
		for (int32_t h = 0; h < 16; h++) {
			SCOPED_TRACE(::testing::Message() << "log " << q << ", tuple of queue " << h);
			const size_t at = 17 + size_t(16 * q + h) * 13 % kChunk;
			std::string log = base;
			log.replace(at * 25, 25, record_text(kQueueTuples[h]));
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
	const unsigned char odd[] = {'A', 'F', ':', '?', '`', 'g', '/', ' ', '\n', 0x00, 0x80, 0xFF};
	Rng rng(2020);
	const std::string base = records_for_queue(rng, 9, kChunk);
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
	for (int round = 0; round < 400; round++) {
		const int32_t q = int32_t(rng() % 16);
		const size_t count = kChunk / 2 + rng() % (3 * kChunk);
		std::string log;
		for (size_t i = 0; i < count; i++) {
			const uint32_t kind = rng() % 1000;
			Tuple t = checker_test::tuple_for_queue(rng, kind < 3 ? rng() % 16 : q);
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
	alignas(64) unsigned char folded[FOLD_CHUNK_BYTES];
	const fold_chunk_fn fold_chunk = info(GetParam()).fold_chunk;
	const size_t block = info(GetParam()).block_records;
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
			uint16_t index;
			std::memcpy(&index, folded + i * 25, sizeof(index));
			ASSERT_EQ(index, fold_index_of_xor(word_xor(t))) << "record " << i;
		}

		const size_t at = rng() % kChunk;
		log[at * 25 + rng() % 24] = 'A';
		const uint32_t flagged = fold_chunk(recs, folded, tables_.text_mask);
		const size_t first = at / block * block / 16, groups = block / 16;
		EXPECT_EQ(flagged, ((1u << groups) - 1) << first) << "record " << at;
	}
}

TEST_P(FastPath, EndOfRecordByteIsNeverRead)
{
	Rng rng(4040);
	for (int end = 0; end < 256; end++) {
		std::string log;
		for (size_t i = 0; i < kChunk; i++)
			log += record_text(checker_test::tuple_for_queue(rng, 4), char(end));
		scan_result res{};
		EXPECT_EQ(judge_records(&tables_, 4, reinterpret_cast<const unsigned char *>(log.data()),
					kChunk, &res),
			  kChunk)
			<< "end byte " << end;
	}
}

INSTANTIATE_TEST_SUITE_P(Paths, FastPath, ::testing::ValuesIn(all_paths()),
			 [](const ::testing::TestParamInfo<scan_path> &p) {
				 return std::string(scan_path_name(p.param));
			 });

} // namespace
