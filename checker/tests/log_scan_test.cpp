// The block-wise scan of a dump log: same verdict and same failing record
// whatever the read sizes, read errors fail the queue, the scan stops at the
// first failing record.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_scan.h"
#include "tuples.h"

namespace {

using checker_test::record_text;
using checker_test::Rng;
using checker_test::Tuple;
using checker_test::tuple_for_queue;

// Delivers a string in chunks of a fixed size, then fails with an errno
// once fail_at bytes have gone out (if fail_at is set), and counts calls.
struct ChunkReader {
	std::string data;
	size_t chunk;
	// The default is the largest size_t, so pos never equals it and it never wins the min in read:
	// no error is injected.
	size_t fail_at = std::string::npos;
	int fail_errno = EIO;
	size_t pos = 0;
	int calls_after_end = 0;

	// Follows the convention scan_log expects of a reader: the count of bytes delivered, 0 at the
	// end of the data, or a negated errno.
	static ssize_t read(void *ctx, void *buf, size_t len)
	{
		auto *self = static_cast<ChunkReader *>(ctx);
		if (self->pos == self->fail_at)
			return -self->fail_errno;
		// Clamping to fail_at makes pos land exactly on it, which is why the equality test above
		// is enough. With chunk 1000, fail_at 2512 and room in buf, the calls end at 1000, 2000
		// and 2512, and the next one fails.
		size_t end = std::min({self->data.size(), self->pos + self->chunk,
				       self->pos + len, self->fail_at});
		if (end == self->pos)
			self->calls_after_end++;
		std::memcpy(buf, self->data.data() + self->pos, end - self->pos);
		size_t n = end - self->pos;
		self->pos = end;
		return static_cast<ssize_t>(n);
	}
};

class LogScan : public ::testing::Test {
protected:
	void SetUp() override { scan_tables_init(&tables_, &rss_default_key); }

	scan_result scan(ChunkReader &reader, int32_t queue, size_t buf_len)
	{
		std::vector<unsigned char> buf(buf_len);
		scan_result res;
		scan_log(&tables_, queue, ChunkReader::read, &reader, buf.data(), buf.size(), &res);
		return res;
	}

	scan_tables tables_;
};

// Sizes around the 25-byte record: 24 and 26 move the record edge by one byte with each read, and
// 1 << 20 exceeds any log here, so that only the buffer limits a read.
const size_t kChunks[] = {1, 7, 24, 25, 26, 999, 1 << 20};
// The smallest buffer holds one record. 26 and 49 leave room for part of a second one, which has
// to be carried over to the next read.
const size_t kBuffers[] = {25, 26, 49, 50, 1000, 25 * 4096};

TEST_F(LogScan, FirstFailingRecordIsFoundWhateverTheReadAndBufferSizes)
{
	Rng rng(1);
	std::string log;
	for (int i = 0; i < 1000; i++)
		log += record_text(tuple_for_queue(rng, 7), static_cast<char>(rng()));
	const Tuple bad = tuple_for_queue(rng, 9);
	log += record_text(bad);
	// These fail in the log of queue 7 too, so a scan that went on past the first failure would
	// report queue 3 instead of 9.
	for (int i = 0; i < 5; i++)
		log += record_text(tuple_for_queue(rng, 3));

	for (size_t chunk : kChunks) {
		for (size_t buf_len : kBuffers) {
			SCOPED_TRACE(::testing::Message() << "chunk " << chunk << " buffer " << buf_len);
			ChunkReader reader{log, chunk};
			scan_result res = scan(reader, 7, buf_len);
			ASSERT_EQ(res.status, SCAN_FAIL);
			// The count includes the failing record: 1000 that pass and the one that does not.
			EXPECT_EQ(res.records, 1001u);
			EXPECT_EQ(res.t[0], bad[0]);
			EXPECT_EQ(res.t[1], bad[1]);
			EXPECT_EQ(res.t[2], bad[2]);
			EXPECT_EQ(res.r[0], bad[1]);
			EXPECT_EQ(res.r[1], bad[0]);
			// Reversing swaps the two ports, the halves of the third word: 0x1234ABCD becomes
			// 0xABCD1234.
			EXPECT_EQ(res.r[2], (bad[2] << 16) | (bad[2] >> 16));
			EXPECT_EQ(res.t_res, 9);
			EXPECT_EQ(res.r_res, 9);
		}
	}
}

TEST_F(LogScan, AnyBytesAreJudgedAsTheDecoderReadsThem)
{
	// Digits that carry (uppercase, g, space, bytes from 0x80) take the
	// exact path; digits that do not (0-9, 0x3A-0x3F, a-f) the pair tables.
	const std::string alphabet = "0123456789:;<=>?abcdefABCDEFg `\n\x80\xff";
	Rng rng(10);
	for (int i = 0; i < 20000; i++) {
		std::string text(25, '\n');
		for (int c = 0; c < 24; c++)
			text[c] = i % 4 == 0 ? char(rng()) : alphabet[rng() % alphabet.size()];
		Tuple t{0, 0, 0};
		data_atoi(text.data(), t.data());
		// The expected queue comes from the plain decoder and hash, independently of the tables
		// the scan uses.
		const int32_t q = int32_t(sw_hash(t.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK));

		ChunkReader pass{text, 25};
		ASSERT_EQ(scan(pass, q, 25).status, SCAN_PASS) << text;
		ChunkReader fail{text, 25};
		// The modulo keeps the wrong queue in range: 15 becomes 0.
		scan_result res = scan(fail, (q + 1) % RSS_QUEUE_COUNT, 25);
		ASSERT_EQ(res.status, SCAN_FAIL) << text;
		ASSERT_EQ(res.t_res, q);
		ASSERT_EQ(res.r_res, q);
		ASSERT_EQ(Tuple(std::to_array(res.t)), t) << text;
	}
}

TEST_F(LogScan, TrailingPartialRecordIsNeverJudged)
{
	Rng rng(2);
	std::string log;
	for (int i = 0; i < 300; i++)
		log += record_text(tuple_for_queue(rng, 12));
	// A record that would fail if it were judged, so a scan that completed the tail with stale
	// bytes could not pass unnoticed.
	const std::string failing = record_text(tuple_for_queue(rng, 1));

	for (size_t tail = 0; tail < 25; tail++) {
		for (size_t chunk : kChunks) {
			ChunkReader reader{log + failing.substr(0, tail), chunk};
			scan_result res = scan(reader, 12, 49);
			ASSERT_EQ(res.status, SCAN_PASS) << "tail " << tail << " chunk " << chunk;
			EXPECT_EQ(res.records, 300u);
			// The tail counts as bytes read but not as a record: 7500 + tail bytes, 300 records.
			EXPECT_EQ(res.bytes_read, log.size() + tail);
		}
	}
	ChunkReader empty{"", 100};
	scan_result res = scan(empty, 0, 25);
	EXPECT_EQ(res.status, SCAN_PASS);
	EXPECT_EQ(res.records, 0u);
}

TEST_F(LogScan, ReadErrorInTheMiddleFailsTheQueue)
{
	Rng rng(3);
	std::string log;
	for (int i = 0; i < 200; i++)
		log += record_text(tuple_for_queue(rng, 4));

	// Errors at a record boundary, inside a record, at the very start and
	// after the last byte (a log that cannot be read to its end).
	for (size_t fail_at : {size_t{2500}, size_t{2512}, size_t{0}, log.size()}) {
		for (size_t chunk : {size_t{25}, size_t{1000}, size_t{1} << 20}) {
			SCOPED_TRACE(::testing::Message() << "fail at " << fail_at << " chunk " << chunk);
			ChunkReader reader{log, chunk, fail_at, EIO};
			scan_result res = scan(reader, 4, 25 * 64);
			ASSERT_EQ(res.status, SCAN_READ_ERROR);
			EXPECT_EQ(res.read_errno, EIO);
			EXPECT_EQ(res.bytes_read, fail_at);
			// Only whole records count: an error at 2512 leaves 100 records and 12 bytes over. At
			// log.size() all 200 records pass, and the queue still fails.
			EXPECT_EQ(res.records, fail_at / 25);
		}
	}
}

TEST_F(LogScan, FailingRecordBeforeAReadErrorIsReportedAndNothingAfterItIsRead)
{
	Rng rng(4);
	std::string log = record_text(tuple_for_queue(rng, 4)) +
			  record_text(tuple_for_queue(rng, 5)) +
			  record_text(tuple_for_queue(rng, 4));
	// Chunk and buffer hold one record each, so the second record is judged before the read at
	// byte 50 that would return the error.
	ChunkReader reader{log, 25, 50, EIO};
	scan_result res = scan(reader, 4, 25);
	EXPECT_EQ(res.status, SCAN_FAIL);
	EXPECT_EQ(res.records, 2u);
	EXPECT_EQ(res.t_res, 5);
	EXPECT_EQ(reader.pos, 50u);
}

TEST_F(LogScan, FdReaderCarriesRecordsSplitAcrossPipeWritesAndReportsErrno)
{
	Rng rng(6);
	std::string log;
	for (int i = 0; i < 2000; i++)
		log += record_text(tuple_for_queue(rng, 15), '\0');
	log += record_text({0x80000000, 0, 0});  // hashes to 10
	log += "0000";

	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	// A pipe holds a limited amount, so writing the whole log before scanning could block forever.
	std::thread writer([&] {
		// Odd-sized writes so that records straddle the reads.
		for (size_t pos = 0; pos < log.size(); pos += 37) {
			size_t n = std::min<size_t>(37, log.size() - pos);
			if (write(fds[1], log.data() + pos, n) != static_cast<ssize_t>(n))
				break;
		}
		// Without this close the draining loop below would never see the end of the pipe.
		close(fds[1]);
	});
	std::vector<unsigned char> buf(25 * 100);
	scan_result res;
	scan_log(&tables_, 15, fd_log_read, &fds[0], buf.data(), buf.size(), &res);
	// Drain what the scan left so that the writer can finish.
	char sink[4096];
	while (read(fds[0], sink, sizeof(sink)) > 0) {
	}
	// Joined before the read end is closed, since a write to a pipe without readers raises
	// SIGPIPE.
	writer.join();
	close(fds[0]);
	EXPECT_EQ(res.status, SCAN_FAIL);
	EXPECT_EQ(res.records, 2001u);
	EXPECT_EQ(res.t_res, 10);

	// A directory opens for reading, but read on it fails, which gives a real errno to pass
	// through.
	int dir = open(".", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(dir, 0);
	scan_log(&tables_, 0, fd_log_read, &dir, buf.data(), buf.size(), &res);
	close(dir);
	EXPECT_EQ(res.status, SCAN_READ_ERROR);
	EXPECT_EQ(res.read_errno, EISDIR);
}

TEST_F(LogScan, SixteenConcurrentScansShareTheTables)
{
	std::vector<std::string> logs(RSS_QUEUE_COUNT);
	Rng rng(8);
	for (int q = 0; q < RSS_QUEUE_COUNT; q++)
		for (int i = 0; i < 500; i++)
			logs[q] += record_text(tuple_for_queue(rng, q));
	// Sized before the workers start, so the elements stay in place and each worker writes only
	// its own.
	std::vector<scan_result> results(RSS_QUEUE_COUNT);
	std::vector<std::thread> workers;
	for (int q = 0; q < RSS_QUEUE_COUNT; q++)
		workers.emplace_back([&, q] {
			// 333 bytes are 13 records and 8 bytes, so workers carry partial records while sharing
			// tables_.
			ChunkReader reader{logs[q], 333};
			std::vector<unsigned char> buf(1000);
			scan_log(&tables_, q, ChunkReader::read, &reader, buf.data(), buf.size(),
				 &results[q]);
		});
	for (auto &w : workers)
		w.join();
	for (int q = 0; q < RSS_QUEUE_COUNT; q++) {
		EXPECT_EQ(results[q].status, SCAN_PASS) << "queue " << q;
		EXPECT_EQ(results[q].records, 500u);
	}
}

} // namespace
