// The scan of a log file under each way of reading it, and under the three
// in turn as rsscheck's choice switches them: the result of reading it, at
// and across window and buffer edges; windows unmapped behind the scan; a
// log truncated while it is scanned, under the scan or ahead of it, gives a
// read error at the bytes read until then, in the worker whose log it is
// and only there; a log that grows is followed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log_file.h"
#include "log_map.h"
#include "log_scan.h"
#include "rig/temp_dir.h"
#include "rig/text.h"
#include "tuples.h"

namespace {

using checker_test::record_text;
using checker_test::records_for_queue;
using checker_test::Rng;
using checker_test::Tuple;

// Records in a window of one unit: 25 pages hold as many records as a page
// has bytes. The tests map spans of three such windows, and read a window's
// bytes at a time, so that every way reaches the same offsets at each call
// of the hook.
const size_t kWindow = size_t(sysconf(_SC_PAGESIZE));
constexpr size_t kSpan = 3;

// Each way alone, then the three in turn, a window each.
constexpr int kInTurn = READ_WAY_COUNT;
constexpr int kEveryWay[] = {READ_WAY_PREAD, READ_WAY_WINDOW, READ_WAY_POPULATE, kInTurn};
constexpr read_way kMappedWays[] = {READ_WAY_WINDOW, READ_WAY_POPULATE};

std::string way_name(int way)
{
	return way == kInTurn ? "each way in turn" : read_way_name(read_way(way));
}

// A hook run before a chosen window is read.
struct WindowHook {
	int at_window = -1;
	std::function<void()> action;
	int windows = 0;

	static void on_window(void *ctx, uint64_t, size_t)
	{
		auto *self = static_cast<WindowHook *>(ctx);
		if (self->windows++ == self->at_window)
			self->action();
	}
};

class LogFile : public ::testing::Test {
protected:
	static void SetUpTestSuite() { ASSERT_EQ(log_map_catch_sigbus(), 0); }

	void SetUp() override { scan_tables_init(&tables_, &rss_default_key); }

	std::string write_log(const std::string &contents)
	{
		const std::string path = dir_.file("dump_log");
		rig::write_file(path, contents);
		return path;
	}

	// The log scanned by way, in windows of one unit, spans of kSpan.
	scan_result scan_by(int way, const std::string &path, int32_t queue,
			    WindowHook *hook = nullptr)
	{
		const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
		std::vector<unsigned char> buf(kWindow * 25);
		log_file_options opts{1, kSpan, hook ? WindowHook::on_window : nullptr, hook};
		scan_result res;
		if (way != kInTurn) {
			scan_log_file(&tables_, queue, fd, buf.data(), buf.size(), read_way(way), &opts,
				      &res);
		} else {
			log_file_scan s;
			log_file_start(&s, &tables_, queue, fd, buf.data(), buf.size(), &opts, &res);
			scan_status st = SCAN_PASS;
			for (int i = 0; st == SCAN_PASS && !s.at_end; i++)
				st = log_file_scan_to(&s, read_way(i % READ_WAY_COUNT),
						      res.records * 25 + buf.size(), &res);
			if (st == SCAN_PASS)
				log_file_finish(&s, &res);
		}
		close(fd);
		return res;
	}

	// The same log read instead.
	scan_result scan_read(const std::string &path, int32_t queue)
	{
		int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		EXPECT_GE(fd, 0) << path;
		std::vector<unsigned char> buf(25 * 1000);
		scan_result res;
		scan_log(&tables_, queue, fd_log_read, &fd, buf.data(), buf.size(), &res);
		close(fd);
		return res;
	}

	rig::TempDir dir_{"rsscheck-map"};
	scan_tables tables_;
};

void expect_same(const scan_result &got, const scan_result &want)
{
	EXPECT_EQ(got.status, want.status);
	EXPECT_EQ(got.records, want.records);
	if (want.status == SCAN_FAIL) {
		EXPECT_EQ(Tuple(std::to_array(got.t)), Tuple(std::to_array(want.t)));
		EXPECT_EQ(Tuple(std::to_array(got.r)), Tuple(std::to_array(want.r)));
		EXPECT_EQ(got.t_res, want.t_res);
		EXPECT_EQ(got.r_res, want.r_res);
	} else {
		EXPECT_EQ(got.bytes_read, want.bytes_read);
	}
}

TEST_F(LogFile, EveryWayGivesTheResultOfReadingAtAndAcrossWindowEdges)
{
	Rng rng(77);
	const Tuple bad = checker_test::tuple_for_queue(rng, 2);
	const struct {
		const char *name;
		size_t records;
		size_t tail;			// bytes of a partial record after them
		size_t failing_at = SIZE_MAX;	// where a record of queue 2 replaces one
	} cases[] = {
		{"empty", 0, 0},
		{"24 bytes", 0, 24},
		{"one record", 1, 0},
		{"one window", kWindow, 0},
		{"one window and a partial record", kWindow, 24},
		{"two windows, one record and a partial one", 2 * kWindow + 1, 7},
		{"fails at the first record", 3 * kWindow, 0, 0},
		{"fails at the last record of a window", 3 * kWindow, 3, kWindow - 1},
		{"fails at the first record of a window", 3 * kWindow, 3, 2 * kWindow},
		{"fails at the last record", 3 * kWindow, 0, 3 * kWindow - 1},
		{"fails at the first record of a span", 7 * kWindow, 0, kSpan * kWindow},
		{"fails at the last record of a span", 7 * kWindow, 0, 2 * kSpan * kWindow - 1},
		{"fails after the last window", 3 * kWindow + 9, 20, 3 * kWindow + 5},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string log = records_for_queue(rng, 11, c.records) + std::string(c.tail, 'f');
		if (c.failing_at != SIZE_MAX)
			log.replace(c.failing_at * 25, 25, record_text(bad));
		const std::string path = write_log(log);
		const scan_result want = scan_read(path, 11);
		ASSERT_EQ(want.status, c.failing_at == SIZE_MAX ? SCAN_PASS : SCAN_FAIL);
		for (int way : kEveryWay) {
			SCOPED_TRACE(way_name(way));
			expect_same(scan_by(way, path, 11), want);
		}
	}
}

// The resident bytes of this process's mappings of path.
size_t resident_of(const std::string &path)
{
	std::ifstream smaps("/proc/self/smaps");
	size_t kib = 0, value;
	bool ours = false;
	for (std::string line; std::getline(smaps, line);) {
		if (std::sscanf(line.c_str(), "Rss: %zu kB", &value) == 1) {
			if (ours)
				kib += value;
		} else if (line.find(" r") != std::string::npos && line.find('-') < line.find(' ')) {
			// The header line of a mapping: address range first.
			ours = line.size() >= path.size() &&
			       line.compare(line.size() - path.size(), path.size(), path) == 0;
		}
	}
	return kib * 1024;
}

TEST_F(LogFile, PagesOfEachWindowAreDroppedBehindTheScan)
{
	Rng rng(78);
	const std::string path = write_log(records_for_queue(rng, 6, 7 * kWindow + 3));
	struct Probe {
		std::string path;
		std::vector<size_t> resident;
		static void on_window(void *ctx, uint64_t, size_t)
		{
			auto *self = static_cast<Probe *>(ctx);
			self->resident.push_back(resident_of(self->path));
		}
	};
	for (read_way way : kMappedWays) {
		SCOPED_TRACE(read_way_name(way));
		Probe probe{path, {}};
		const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		std::vector<unsigned char> buf(25 * 100);
		log_file_options opts{1, kSpan, Probe::on_window, &probe};
		scan_result res;
		scan_log_file(&tables_, 6, fd, buf.data(), buf.size(), way, &opts, &res);
		close(fd);
		EXPECT_EQ(res.status, SCAN_PASS);
		EXPECT_EQ(res.records, 7 * kWindow + 3);
		// The windows, and the reads of the partial record at the end.
		ASSERT_GE(probe.resident.size(), 8u);
		// Before a window is read, what the scan mapped ahead of it at
		// most.
		for (size_t i = 0; i < probe.resident.size(); i++)
			EXPECT_LT(probe.resident[i], kWindow * 25) << "before window " << i;
		EXPECT_EQ(resident_of(path), 0u);
	}
}

// The bound on a worker's memory: by default each span is read as one
// window that starts at the first record at or after a multiple of 2 MiB
// and ends with the record that crosses the next one, so that the kernel
// can map no page-cache folio past it. The scan is that of reading.
TEST_F(LogFile, DefaultSpansLieBetweenMultiplesOf2MiB)
{
	Rng rng(83);
	const size_t records = 5 * (LOG_MAP_SPAN_BYTES / 25) + 77;
	const std::string path = write_log(records_for_queue(rng, 12, records));
	struct Spans {
		std::vector<std::pair<uint64_t, size_t>> seen;
		static void on_window(void *ctx, uint64_t offset, size_t len)
		{
			static_cast<Spans *>(ctx)->seen.push_back({offset, len});
		}
	};
	for (read_way way : kMappedWays) {
		SCOPED_TRACE(read_way_name(way));
		Spans spans;
		const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0);
		std::vector<unsigned char> buf(25 * 100);
		log_file_options opts{0, 0, Spans::on_window, &spans};
		scan_result res;
		scan_log_file(&tables_, 12, fd, buf.data(), buf.size(), way, &opts, &res);
		close(fd);
		expect_same(res, scan_read(path, 12));
		// The spans, then the read that finds the end.
		ASSERT_EQ(spans.seen.size(), 7u);
		spans.seen.pop_back();
		uint64_t next = 0;
		for (size_t i = 0; i < spans.seen.size(); i++) {
			const auto [offset, len] = spans.seen[i];
			SCOPED_TRACE(::testing::Message() << "span " << i);
			EXPECT_EQ(offset, next);
			EXPECT_LT(offset - i * LOG_MAP_SPAN_BYTES, 25u);
			const uint64_t end = offset + len;
			if (i + 1 < spans.seen.size()) {
				EXPECT_GE(end, (i + 1) * LOG_MAP_SPAN_BYTES);
				EXPECT_LT(end, (i + 1) * LOG_MAP_SPAN_BYTES + 25);
			} else {
				EXPECT_EQ(end, records * 25);
			}
			next = end;
		}
	}
}

// The queue in whose log records of 25 NUL bytes pass: what a truncated
// page holds past the new end.
int32_t zeros_queue()
{
	Tuple zeros{};
	data_atoi(std::string(TUPLE_TEXT_LEN, '\0').data(), zeros.data());
	return int32_t(sw_hash(zeros.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK));
}

TEST_F(LogFile, LogTruncatedWhileScannedIsAReadErrorAtTheBytesReadUntilThen)
{
	const size_t page = size_t(sysconf(_SC_PAGESIZE)), window_bytes = kWindow * 25;
	const int32_t zq = zeros_queue(), other = (zq + 1) % 16;
	const struct {
		const char *name;
		int32_t queue;
		int at_window;	// truncated once this window is mapped
		size_t size;	// to this size
		scan_status status;
		size_t offset;	// bytes read: the read error's offset
	} cases[] = {
		{"to a page inside the window", other, 2, 2 * window_bytes + 3 * page,
		 SCAN_READ_ERROR, 2 * window_bytes + 3 * page},
		{"inside a page, zeros after the end fail", other, 2,
		 2 * window_bytes + 3 * page + 700, SCAN_READ_ERROR, 2 * window_bytes + 3 * page + 700},
		{"inside a page, zeros after the end pass", zq, 2, 2 * window_bytes + 3 * page + 700,
		 SCAN_READ_ERROR, 2 * window_bytes + 3 * page + 700},
		{"to nothing", other, 1, 0, SCAN_READ_ERROR, window_bytes},
		{"to a later window of the span", other, 0, 2 * window_bytes + 5 * page,
		 SCAN_READ_ERROR, 2 * window_bytes + 5 * page},
		// Not mapped yet when it shrank: read to its new end, which is
		// where its data ran out, and the log is shorter than at the
		// start of the scan.
		{"to a later span", other, 0, kSpan * window_bytes + 5 * page, SCAN_READ_ERROR,
		 kSpan * window_bytes + 5 * page},
		{"to a record's end in a later span", other, 0, kSpan * window_bytes + 25 * 1000,
		 SCAN_READ_ERROR, kSpan * window_bytes + 25 * 1000},
		// A span's first window starts at the first byte of its mapping:
		// cut to the span's start or below, its first read faults there.
		{"to nothing, once the first span is mapped", other, 0, 0, SCAN_READ_ERROR, 0},
		{"to a span's start, once it is mapped", other, kSpan, kSpan * window_bytes,
		 SCAN_READ_ERROR, kSpan * window_bytes},
		{"below a span's start, inside a page", other, kSpan, kSpan * window_bytes - 700,
		 SCAN_READ_ERROR, kSpan * window_bytes},
		{"to nothing, once a later span is mapped", other, kSpan, 0, SCAN_READ_ERROR,
		 kSpan * window_bytes},
	};
	for (const auto &c : cases) {
		for (int way : kEveryWay) {
			SCOPED_TRACE(std::string(c.name) + ", " + way_name(way));
			Rng rng(79);
			const std::string path =
				write_log(records_for_queue(rng, c.queue, 5 * kWindow));
			WindowHook hook{c.at_window,
					[&] { ASSERT_EQ(truncate(path.c_str(), off_t(c.size)), 0); }};
			const scan_result res = scan_by(way, path, c.queue, &hook);
			EXPECT_EQ(res.status, c.status);
			if (c.status == SCAN_READ_ERROR) {
				EXPECT_EQ(res.read_errno, ENODATA);
			}
			EXPECT_EQ(res.bytes_read, c.offset);
			EXPECT_EQ(res.records, c.offset / 25);
		}
	}
}

TEST_F(LogFile, FailingRecordBeforeTheTruncationIsReportedInstead)
{
	Rng rng(80);
	std::string log = records_for_queue(rng, 5, 3 * kWindow);
	const Tuple bad = checker_test::tuple_for_queue(rng, 8);
	log.replace((kWindow + 10) * 25, 25, record_text(bad));
	for (int way : kEveryWay) {
		SCOPED_TRACE(way_name(way));
		const std::string path = write_log(log);
		WindowHook hook{
			1, [&] { ASSERT_EQ(truncate(path.c_str(), off_t(kWindow * 25 + 4096)), 0); }};
		const scan_result res = scan_by(way, path, 5, &hook);
		EXPECT_EQ(res.status, SCAN_FAIL);
		EXPECT_EQ(res.records, kWindow + 11);
		EXPECT_EQ(Tuple(std::to_array(res.t)), bad);
		EXPECT_EQ(res.t_res, 8);
	}
}

TEST_F(LogFile, LogThatGrowsWhileScannedIsFollowed)
{
	Rng rng(81);
	const std::string first = records_for_queue(rng, 3, 2 * kWindow + 4);
	const std::string more = records_for_queue(rng, 3, kWindow + 9);
	for (int way : kEveryWay) {
		SCOPED_TRACE(way_name(way));
		const std::string path = write_log(first);
		WindowHook hook{1, [&] { std::ofstream(path, std::ios::app) << more; }};
		const scan_result res = scan_by(way, path, 3, &hook);
		EXPECT_EQ(res.status, SCAN_PASS);
		EXPECT_EQ(res.records, 3 * kWindow + 13);
		EXPECT_EQ(res.bytes_read, (3 * kWindow + 13) * 25);
	}
}

// Sixteen workers at once, as in rsscheck: the fault of one worker's window
// fails that worker's log alone.
TEST_F(LogFile, TruncationFailsOnlyTheWorkerWhoseLogItIs)
{
	std::vector<std::string> paths;
	Rng rng(82);
	for (int q = 0; q < 16; q++) {
		paths.push_back(dir_.file("dump_log_" + std::to_string(q)));
		rig::write_file(paths.back(), records_for_queue(rng, q, 3 * kWindow));
	}
	std::vector<scan_result> results(16);
	std::vector<std::thread> workers;
	// Each worker reads its own way; queue 9 by a mapped one.
	for (int q = 0; q < 16; q++) {
		workers.emplace_back([&, q] {
			WindowHook hook{1, [&] {
				if (q == 9)
					truncate(paths[q].c_str(), off_t(kWindow * 25 + 8192));
			}};
			results[q] = scan_by(q % 4, paths[q], q, &hook);
		});
	}
	for (auto &w : workers)
		w.join();
	for (int q = 0; q < 16; q++) {
		SCOPED_TRACE(::testing::Message() << "queue " << q);
		if (q == 9) {
			EXPECT_EQ(results[q].status, SCAN_READ_ERROR);
			EXPECT_EQ(results[q].bytes_read, kWindow * 25 + 8192);
		} else {
			EXPECT_EQ(results[q].status, SCAN_PASS);
			EXPECT_EQ(results[q].records, 3 * kWindow);
		}
	}
}

TEST_F(LogFile, FileOfProcThatReportsNoSizeIsRead)
{
	// /proc/self/mem is a regular file of size 0 whose read at offset 0,
	// where nothing is mapped, fails with EIO.
	for (read_way way : {READ_WAY_PREAD, READ_WAY_WINDOW, READ_WAY_POPULATE}) {
		SCOPED_TRACE(read_way_name(way));
		const int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0) << std::strerror(errno);
		std::vector<unsigned char> buf(25 * 10);
		scan_result res;
		scan_log_file(&tables_, 0, fd, buf.data(), buf.size(), way, nullptr, &res);
		close(fd);
		EXPECT_EQ(res.status, SCAN_READ_ERROR);
		EXPECT_EQ(res.read_errno, EIO);
		EXPECT_EQ(res.bytes_read, 0u);
	}
}

using LogFileDeathTest = LogFile;

TEST_F(LogFileDeathTest, SigbusOutsideAScannedWindowStillEndsTheProcess)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	const std::string path = write_log("");
	EXPECT_EXIT(
		{
			const int fd = open(path.c_str(), O_RDONLY);
			auto *p = static_cast<volatile char *>(
				mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
			(void)p[0]; // past the end of an empty file
		},
		::testing::KilledBySignal(SIGBUS), "");
}

} // namespace
