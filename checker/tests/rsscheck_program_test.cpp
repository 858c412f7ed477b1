// The rsscheck program run on fixture directories: each queue's block and
// the verdict line compared line by line, and the exit status, the same
// under each way of reading that RSSCHECK_READ forces and under the way
// chosen; the choice itself. Each variant of this test runs the rsscheck
// build of its own variant.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rig/facts.h"
#include "rig/process.h"
#include "rig/rsscheck.h"
#include "rig/temp_dir.h"
#include "rig/text.h"
#include "rss_key.h"
#include "toeplitz.h"
#include "tuple_record.h"
#include "tuples.h"

namespace fs = std::filesystem;

namespace {

using checker_test::record_text;
using checker_test::Rng;
using checker_test::Tuple;
using checker_test::tuple_for_queue;

using Lines = std::vector<std::string>;

// Sixteen empty logs, which all pass, in a directory of their own.
struct Logs {
	Logs()
	{
		for (int q = 0; q < RSS_QUEUE_COUNT; q++)
			write(q, "");
	}
	std::string path(int q) const { return dir.file("dump_log_" + std::to_string(q)); }
	void write(int q, const std::string &contents) const { rig::write_file(path(q), contents); }

	rig::TempDir dir{"rsscheck-fixture"};
};

// rsscheck in the logs' directory; a run that hangs is killed.
rig::Command rsscheck_in(const Logs &logs, const std::vector<std::string> &args = {})
{
	return rig::rsscheck_command(logs.dir.path(), args);
}

rig::Result run_rsscheck(const Logs &logs, const std::vector<std::string> &args = {})
{
	return rig::run_rsscheck(logs.dir.path(), args);
}

// The values of RSSCHECK_READ, and "" for none: the way chosen.
const std::vector<std::string> kWays = {"", "pread", "window", "populate"};

std::string way_name(const std::string &way)
{
	return way.empty() ? "way chosen" : "RSSCHECK_READ=" + way;
}

// rsscheck in the logs' directory, reading by way.
rig::Command rsscheck_by(const Logs &logs, const std::string &way,
			 const std::vector<std::string> &args = {})
{
	rig::Command cmd = rsscheck_in(logs, args);
	if (!way.empty())
		cmd.env.push_back({"RSSCHECK_READ", way});
	return cmd;
}

std::string result_line(int q, bool pass)
{
	char line[64];
	std::snprintf(line, sizeof(line), "queue %2d's test result %s!", q,
		      pass ? "success" : "fail");
	return line;
}

// The block of queue q failing at the tuple t, whose hash is h.
Lines failed_block(int q, int h, const Tuple &t)
{
	Tuple r;
	reverse_tuple(t.data(), r.data());
	char info[64], tl[64], rl[64];
	std::snprintf(info, sizeof(info), "info: (t_res = %2d,r_res = %2d)", h, h);
	std::snprintf(tl, sizeof(tl), "t[3] = %08x %08x %08x", t[0], t[1], t[2]);
	std::snprintf(rl, sizeof(rl), "r[3] = %08x %08x %08x", r[0], r[1], r[2]);
	return {result_line(q, false), info, tl, rl};
}

// The queue in whose log records of 25 NUL bytes pass, as /dev/zero or a
// sparse file gives them: such a log is read for ever.
int zeros_queue()
{
	Tuple zeros{};
	data_atoi(std::string(TUPLE_TEXT_LEN, '\0').data(), zeros.data());
	return int(sw_hash(zeros.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK));
}

// The test flow found in dump_log_3.
const Lines kTestFlowIn3 = {result_line(3, false), "info: (t_res =  7,r_res =  7)",
			    "t[3] = c0a80000 c0a80001 03e80050",
			    "r[3] = c0a80001 c0a80000 005003e8"};

// Splits the output into the queues' blocks (a result line and the lines up
// to the next result line) and the verdict line, which must come last. A
// block that appears twice, or lines outside any block, fail the test.
struct Report {
	std::map<int, Lines> blocks;
	std::string verdict;
};

Report parse_report(const std::string &out)
{
	Report rep;
	Lines lines = rig::split_lines(out);
	if (lines.empty()) {
		ADD_FAILURE() << "no output";
		return rep;
	}
	rep.verdict = lines.back();
	lines.pop_back();
	Lines *current = nullptr;
	for (const auto &line : lines) {
		int q = -1;
		char word[16];
		if (std::sscanf(line.c_str(), "queue %d's test result %15[a-z]!", &q, word) == 2) {
			EXPECT_EQ(rep.blocks.count(q), 0u) << "second block of queue " << q;
			current = &rep.blocks[q];
		} else if (current == nullptr) {
			ADD_FAILURE() << "line before the first block: " << line;
			continue;
		}
		current->push_back(line);
	}
	return rep;
}

void expect_exit(const rig::Result &run, int exit_status)
{
	EXPECT_TRUE(run.exited) << rig::describe(run);
	EXPECT_EQ(run.exit_code, exit_status) << rig::describe(run);
}

// Expected blocks: every queue passes with its result line alone unless
// listed.
void expect_report(const rig::Result &run, const std::map<int, Lines> &failing, int exit_status)
{
	expect_exit(run, exit_status);
	EXPECT_EQ(run.err, "");
	Report rep = parse_report(run.out);
	for (int q = 0; q < RSS_QUEUE_COUNT; q++) {
		auto it = failing.find(q);
		Lines want = it != failing.end() ? it->second : Lines{result_line(q, true)};
		EXPECT_EQ(rep.blocks[q], want) << "queue " << q;
	}
	EXPECT_EQ(rep.blocks.size(), size_t{RSS_QUEUE_COUNT});
	EXPECT_EQ(rep.verdict, failing.empty() ? "[Overall] test success!" : "[Overall] test fail!");
}

struct ProgramCase {
	const char *name;
	std::map<int, std::string> logs;
	std::map<int, Lines> failing;
};

std::vector<ProgramCase> program_cases()
{
	const std::string &flow = rig::test_flow_record;
	const std::string fail10 = rig::record_of(0x80000000, 0, 0);  // hashes to 10
	const Lines fail10_in_7 = {result_line(7, false), "info: (t_res = 10,r_res = 10)",
				   "t[3] = 80000000 00000000 00000000",
				   "r[3] = 00000000 80000000 00000000"};
	return {
		{"all logs empty", {}, {}},
		{"24 bytes and no end of record", {{0, flow.substr(0, 24)}}, {}},
		{"trailing partial record that would fail",
		 {{7, flow + flow + rig::record_of(0, 0, 1).substr(0, 24)}}, {}},
		{"test flow in dump_log_7", {{7, flow}}, {}},
		{"test flow in dump_log_3", {{3, flow}}, {{3, kTestFlowIn3}}},
		{"uppercase test flow in dump_log_7",
		 {{7, "C0A80000C0A8000103E80050\n"}},
		 {{7,
		   {result_line(7, false), "info: (t_res =  5,r_res =  5)",
		    "t[3] = 31180000 31180001 04580050", "r[3] = 31180001 31180000 00500458"}}}},
		{"pass then fail", {{7, flow + flow + fail10}}, {{7, fail10_in_7}}},
		{"fail then pass", {{7, fail10 + flow + flow}}, {{7, fail10_in_7}}},
		{"any byte at offset 24",
		 {{7, record_text(rig::test_flow, '\0') + record_text(rig::test_flow, '\xff') +
			      record_text(rig::test_flow, 'x') + record_text(rig::test_flow, '0')},
		  {10, record_text({0x80000000, 0, 0}, ' ')}},
		 {}},
	};
}

TEST(RsscheckProgram, FixtureTable)
{
	for (const auto &c : program_cases()) {
		Logs logs;
		for (const auto &[q, contents] : c.logs)
			logs.write(q, contents);
		for (const std::string &way : kWays) {
			SCOPED_TRACE(std::string(c.name) + ", " + way_name(way));
			expect_report(rig::run(rsscheck_by(logs, way)), c.failing,
				      c.failing.empty() ? 0 : 1);
		}
	}
}

TEST(RsscheckProgram, ArgumentsAreIgnored)
{
	Logs logs;
	logs.write(7, rig::test_flow_record);
	expect_report(run_rsscheck(logs, {"--help", "dump_log_3"}), {}, 0);
}

// The default key and length given as options, in both forms, change
// nothing; --key's words take rxfan's forms.
TEST(RsscheckProgram, DefaultKeyAndLengthAsOptionsChangeNothing)
{
	const std::vector<std::string> arg_lists[] = {
		{"--key", "6d5a6d5a,6d5a6d5a,6d5a6d5a,6d5a6d5a", "--hash-len", "96"},
		{"--hash-len=96", "--key=0x6D5A6D5A,6d5a6d5a,0X6d5a6d5a,6D5A6D5A"},
		{"--hash-len", "64", "--hash-len", "96", "--keys", "1,2,3,4", "--key-len=64"},
	};
	for (const auto &args : arg_lists) {
		SCOPED_TRACE(args[0] + " " + args[1]);
		Logs logs;
		logs.write(3, rig::test_flow_record);
		logs.write(7, rig::test_flow_record);
		expect_report(run_rsscheck(logs, args), {{3, kTestFlowIn3}}, 1);
	}
}

TEST(RsscheckProgram, BadKeyOptionEndsTheRunWithStatusTwoBeforeAnyLog)
{
	const std::string key_form = "four hexadecimal words W0,W1,W2,W3 of 1 to 8 digits each";
	const struct {
		std::vector<std::string> args;
		std::string err;
	} cases[] = {
		{{"--key", "1,2,3"}, "rsscheck: invalid --key \"1,2,3\": expected " + key_form},
		{{"--key=1,2,3,4,5"}, "rsscheck: invalid --key \"1,2,3,4,5\": expected " + key_form},
		{{"--key", "123456789,2,3,4"},
		 "rsscheck: invalid --key \"123456789,2,3,4\": expected " + key_form},
		{{"--key="}, "rsscheck: invalid --key \"\": expected " + key_form},
		{{"--hash-len", "32"}, "rsscheck: invalid --hash-len \"32\": expected 96 or 64"},
		{{"--hash-len", "--key"}, "rsscheck: invalid --hash-len \"--key\": expected 96 or 64"},
		{{"--hash-len=096"}, "rsscheck: invalid --hash-len \"096\": expected 96 or 64"},
		{{"--hash-len", "64", "--key"}, "rsscheck: --key needs a value: " + key_form},
		{{"--key", "1,2,3,4", "--hash-len"}, "rsscheck: --hash-len needs a value: 96 or 64"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args[0]);
		Logs logs;
		const rig::Result run = run_rsscheck(logs, c.args);
		expect_exit(run, 2);
		EXPECT_EQ(run.err, c.err + "\n");
		EXPECT_EQ(run.out, "");
	}
}

// "--key" and "--hash-len" of a key, as rsscheck takes them.
std::vector<std::string> key_args(const rss_key &key)
{
	char words[64];
	std::snprintf(words, sizeof(words), "%08x,%08x,%08x,%08x", key.word[0], key.word[1],
		      key.word[2], key.word[3]);
	return {"--key", words, "--hash-len", std::to_string(key.hash_len_bits)};
}

// Under a key that is not symmetric each log holds records of its queue
// whose reverse tuples hash elsewhere, and pass; the record of another
// queue fails with both its hashes shown. Under the default key with
// length 64 the records pass by their addresses alone, with no line.
TEST(RsscheckProgram, KeyAndLengthOfTheCardJudgeEachRecord)
{
	for (const auto &c : checker_test::key_cases()) {
		if (std::string(c.name) == "default96")
			continue; // the rules without options, tested above
		SCOPED_TRACE(c.name);
		const checker_test::KeyedTuples keyed(c);
		Rng rng(15);
		Logs logs;
		std::map<int, Lines> failing;
		int parted = 0; // records whose reverse tuple has another queue
		for (int q = 0; q < RSS_QUEUE_COUNT; q++) {
			std::string log;
			for (int i = 0; i < 300; i++) {
				const Tuple t = keyed.for_queue(rng, q);
				Tuple r;
				reverse_tuple(t.data(), r.data());
				parted += keyed.queue(r) != uint32_t(q);
				log += record_text(t);
			}
			if (q == 5) {
				const Tuple bad = keyed.fixed(9);
				Tuple r;
				reverse_tuple(bad.data(), r.data());
				char info[64], tl[64], rl[64];
				std::snprintf(info, sizeof(info), "info: (t_res = %2d,r_res = %2d)", 9,
					      int(keyed.queue(r)));
				std::snprintf(tl, sizeof(tl), "t[3] = %08x %08x %08x", bad[0], bad[1], bad[2]);
				std::snprintf(rl, sizeof(rl), "r[3] = %08x %08x %08x", r[0], r[1], r[2]);
				failing[q] = {result_line(q, false), info, tl, rl};
				log += record_text(bad);
			}
			logs.write(q, log);
		}
		EXPECT_EQ(parted > 0, !c.symmetric);
		rig::Result run = run_rsscheck(logs, key_args(c.key));
		const std::string line = "key is not symmetric for hash length " +
					 std::to_string(c.key.hash_len_bits) +
					 ": each record is judged by its own hash\n";
		if (!c.symmetric) {
			ASSERT_EQ(run.out.compare(0, line.size(), line), 0) << run.out;
			run.out.erase(0, line.size());
		}
		EXPECT_EQ(run.out.find("symmetric"), std::string::npos) << run.out;
		expect_report(run, failing, 1);
	}
}

TEST(RsscheckProgram, MissingLogFailsItsQueueAndTheRunGoesOn)
{
	Logs logs;
	fs::remove(logs.path(5));
	fs::remove(logs.path(15));
	logs.write(3, rig::test_flow_record);
	expect_report(run_rsscheck(logs),
		      {{5, {result_line(5, false),
			    "error: cannot open dump_log_5: No such file or directory"}},
		       {15, {result_line(15, false),
			     "error: cannot open dump_log_15: No such file or directory"}},
		       {3, kTestFlowIn3}},
		      1);
}

void make_unix_socket(const std::string &path)
{
	sockaddr_un addr{};
	addr.sun_family = AF_UNIX;
	ASSERT_LT(path.size(), sizeof(addr.sun_path)) << path;
	std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
	int s = socket(AF_UNIX, SOCK_STREAM, 0);
	ASSERT_GE(s, 0) << std::strerror(errno);
	EXPECT_EQ(bind(s, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)), 0)
		<< path << ": " << std::strerror(errno);
	close(s);
}

TEST(RsscheckProgram, LogThatIsNotARegularFileFailsItsQueueWithoutBlocking)
{
	// A FIFO without a writer blocks an open for ever and /dev/zero never
	// ends; a socket cannot be opened at all. Each is refused on sight.
	const struct {
		const char *name;
		int queue;
		void (*make)(const std::string &path);
	} cases[] = {
		{"FIFO without a writer", 5,
		 [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
		{"link to /dev/zero", zeros_queue(),
		 [](const std::string &p) { fs::create_symlink("/dev/zero", p); }},
		{"UNIX socket", 12, make_unix_socket},
		{"directory", 6, [](const std::string &p) { fs::create_directory(p); }},
		{"link to a FIFO", 0,
		 [](const std::string &p) {
			 ASSERT_EQ(mkfifo((p + ".fifo").c_str(), 0600), 0);
			 fs::create_symlink(p + ".fifo", p);
		 }},
	};
	for (const auto &c : cases) {
		Logs logs;
		fs::remove(logs.path(c.queue));
		c.make(logs.path(c.queue));
		for (const std::string &way : kWays) {
			SCOPED_TRACE(std::string(c.name) + ", " + way_name(way));
			rig::Command cmd = rsscheck_by(logs, way);
			cmd.timeout_s = 30;
			const std::string name = "dump_log_" + std::to_string(c.queue);
			expect_report(rig::run(cmd),
				      {{c.queue, {result_line(c.queue, false),
						  "error: " + name + " is not a regular file"}}},
				      1);
		}
	}
}

TEST(RsscheckProgram, SymbolicLinkToARegularFileIsReadAsTheFile)
{
	Logs logs;
	rig::TempDir elsewhere("rsscheck-link-target");
	rig::write_file(elsewhere.file("flow"), rig::test_flow_record);
	for (int q : {3, 7}) {
		fs::remove(logs.path(q));
		fs::create_symlink(elsewhere.file("flow"), logs.path(q));
	}
	expect_report(run_rsscheck(logs), {{3, kTestFlowIn3}}, 1);
}

TEST(RsscheckProgram, LogThatCannotBeReadFailsItsQueue)
{
	// /proc/self/mem is a regular file to stat and open, and a read at its
	// offset 0, where nothing is mapped, fails with EIO: a read error of a
	// real file, also for root.
	Logs logs;
	fs::remove(logs.path(6));
	fs::create_symlink("/proc/self/mem", logs.path(6));
	for (const std::string &way : kWays) {
		SCOPED_TRACE(way_name(way));
		expect_report(rig::run(rsscheck_by(logs, way)),
			      {{6, {result_line(6, false),
				    "error: cannot read dump_log_6 at offset 0: Input/output error"}}},
			      1);
	}
}

TEST(RsscheckProgram, LogWithoutReadPermissionFailsItsQueue)
{
	if (geteuid() == 0)
		GTEST_SKIP() << "root reads files whatever their mode";
	Logs logs;
	logs.write(9, rig::test_flow_record);
	fs::permissions(logs.path(9), fs::perms::none);
	expect_report(run_rsscheck(logs),
		      {{9, {result_line(9, false),
			    "error: cannot open dump_log_9: Permission denied"}}},
		      1);
}

TEST(RsscheckProgram, KilledRunHasShownTheQueuesItFinished)
{
	// One log is a sparse TiB of NUL bytes that pass, a regular file whose
	// scan outlasts the test. The run, killed once fifteen blocks are out,
	// has printed just those.
	const int slow = zeros_queue();
	Logs logs;
	ASSERT_EQ(truncate(logs.path(slow).c_str(), off_t{1} << 40), 0) << std::strerror(errno);

	rig::Command cmd = rsscheck_in(logs);
	cmd.stop_when = [](const rig::RunView &v) {
		return rig::count(v.out, "'s test result ") >= RSS_QUEUE_COUNT - 1;
	};
	cmd.stop_signal = SIGKILL;
	rig::Result run = rig::run(cmd);
	EXPECT_TRUE(run.signal_sent) << rig::describe(run);
	EXPECT_FALSE(run.timed_out);
	EXPECT_EQ(run.term_signal, SIGKILL);
	Lines want, got = rig::split_lines(run.out);
	for (int q = 0; q < RSS_QUEUE_COUNT; q++)
		if (q != slow)
			want.push_back(result_line(q, true));
	std::sort(want.begin(), want.end());
	std::sort(got.begin(), got.end());
	EXPECT_EQ(got, want);
}

// The file offset and length of the first mapping of path in some process,
// or a length of 0.
std::pair<uint64_t, uint64_t> mapping_of(const std::string &path)
{
	for (const auto &entry : fs::directory_iterator("/proc")) {
		const std::string name = entry.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		for (const std::string &line : rig::split_lines(rig::read_file(entry.path() / "maps"))) {
			unsigned long long start, end, offset;
			if (line.size() < path.size() ||
			    line.compare(line.size() - path.size(), path.size(), path) != 0 ||
			    std::sscanf(line.c_str(), "%llx-%llx %*s %llx", &start, &end, &offset) != 3)
				continue;
			return {offset, end - start};
		}
	}
	return {0, 0};
}

bool mapped_by_some_process(const std::string &path)
{
	return mapping_of(path).second != 0;
}

// Whether a process that holds path open has read a MiB or more in all
// (rchar of /proc/PID/io): for a way that reads, the sign that the log's
// worker has begun its scan, and so has taken the log's size. Before that
// a cut log is only a shorter log, read whole.
bool read_by_some_process(const std::string &path)
{
	for (const auto &entry : fs::directory_iterator("/proc")) {
		const std::string name = entry.path().filename();
		if (name.find_first_not_of("0123456789") != std::string::npos)
			continue;
		std::error_code ec;
		bool open = false;
		for (const auto &fd : fs::directory_iterator(entry.path() / "fd", ec))
			open = open || fs::read_symlink(fd.path(), ec) == path;
		if (!open)
			continue;
		unsigned long long rchar = 0;
		for (const std::string &line : rig::split_lines(rig::read_file(entry.path() / "io")))
			if (std::sscanf(line.c_str(), "rchar: %llu", &rchar) == 1)
				return rchar >= (1u << 20);
	}
	return false;
}

// Whether the worker of path has begun its scan by the way it reads (any
// way, when rsscheck chooses).
bool scan_begun(const std::string &way, const std::string &path)
{
	if (way.empty())
		return mapped_by_some_process(path) || read_by_some_process(path);
	return way == "window" || way == "populate" ? mapped_by_some_process(path)
						    : read_by_some_process(path);
}

// The log of queue q made a sparse TiB of NUL bytes, which pass as the logs
// of zeros_queue() and take a worker hours to scan. Its path with every
// link resolved, as /proc/PID/maps shows it, or "" when it cannot be made.
std::string sparse_zeros_log(const Logs &logs, int q)
{
	const std::string path = fs::canonical(logs.path(q));
	if (truncate(path.c_str(), off_t{1} << 40) != 0) {
		ADD_FAILURE() << path << ": " << std::strerror(errno);
		return "";
	}
	return path;
}

bool is_mapped_way(const std::string &way)
{
	return way == "window" || way == "populate";
}

// For each way, a directory of empty logs but one, the slow log of
// sparse_zeros_log, and rsscheck in it reading by that way: test(way,
// command, the slow log's path) sets the command's stop and runs it.
void with_slow_log_by_each(
	const std::vector<std::string> &ways,
	const std::function<void(const std::string &, rig::Command &, const std::string &)> &test)
{
	for (const std::string &way : ways) {
		SCOPED_TRACE(way_name(way));
		Logs logs;
		const std::string path = sparse_zeros_log(logs, zeros_queue());
		ASSERT_NE(path, "");
		rig::Command cmd = rsscheck_by(logs, way);
		test(way, cmd, path);
	}
}

TEST(RsscheckProgram, LogTruncatedUnderItsScanFailsItsQueueWithAReadError)
{
	// As in the killed run, one log is a sparse TiB of NUL bytes that pass.
	// Once the other fifteen blocks are out (and, for a way that maps, a
	// window of it is mapped), it is truncated under its worker, which
	// reports the bytes it had read.
	const int slow = zeros_queue();
	with_slow_log_by_each(kWays, [&](const std::string &way, rig::Command &cmd,
					 const std::string &path) {
		bool truncated = false;
		cmd.stop_when = [&](const rig::RunView &v) {
			if (!truncated &&
			    rig::count(v.out, "'s test result ") >= RSS_QUEUE_COUNT - 1 &&
			    scan_begun(way, path))
				truncated = truncate(path.c_str(), 0) == 0;
			return false;
		};
		const rig::Result run = rig::run(cmd);
		ASSERT_TRUE(truncated);
		expect_exit(run, 1);
		EXPECT_EQ(run.err, "");
		Report rep = parse_report(run.out);
		const Lines &block = rep.blocks[slow];
		ASSERT_EQ(block.size(), 2u) << run.out;
		EXPECT_EQ(block[0], result_line(slow, false));
		unsigned long long offset = 1;
		char reason[64] = "";
		const std::string format = "error: cannot read dump_log_" + std::to_string(slow) +
					   " at offset %llu: %63[^\n]";
		ASSERT_EQ(std::sscanf(block[1].c_str(), format.c_str(), &offset, reason), 2)
			<< block[1];
		EXPECT_STREQ(reason, "No data available");
		EXPECT_EQ(offset % 25, 0u) << "a whole number of records";
		for (int q = 0; q < RSS_QUEUE_COUNT; q++) {
			if (q != slow) {
				EXPECT_EQ(rep.blocks[q], Lines{result_line(q, true)}) << "queue " << q;
			}
		}
		EXPECT_EQ(rep.verdict, "[Overall] test fail!");
	});
}

TEST(RsscheckProgram, LogTruncatedAheadOfTheScanToARecordsEndFailsItsQueue)
{
	// The sparse TiB of NUL bytes that pass, cut to a record's end 256 MiB
	// past where the scan can be: past the span mapped, for a way that
	// maps, or past its start, once the other fifteen blocks are out a few
	// milliseconds after it. The scan reads to the new end, and finds the
	// log shorter than when it started. Records of NUL bytes go to the
	// exact decoder, so the scan takes a tenth of a second or more to cross
	// 256 MiB, far longer than the test takes to cut the log.
	const int slow = zeros_queue();
	with_slow_log_by_each(kWays, [&](const std::string &way, rig::Command &cmd,
					 const std::string &path) {
		uint64_t cut = 0;
		cmd.stop_when = [&](const rig::RunView &v) {
			if (cut == 0 && rig::count(v.out, "'s test result ") >= RSS_QUEUE_COUNT - 1) {
				const auto [offset, len] = mapping_of(path);
				const uint64_t at =
					(offset + len + (uint64_t{256} << 20) + 24) / 25 * 25;
				if ((len != 0 || (!is_mapped_way(way) && scan_begun(way, path))) &&
				    truncate(path.c_str(), off_t(at)) == 0)
					cut = at;
			}
			return false;
		};
		const rig::Result run = rig::run(cmd);
		ASSERT_NE(cut, 0u) << rig::describe(run);
		const std::string name = "dump_log_" + std::to_string(slow);
		expect_report(run,
			      {{slow, {result_line(slow, false),
				       "error: cannot read " + name + " at offset " +
					       std::to_string(cut) + ": No data available"}}},
			      1);
	});
}

TEST(RsscheckProgram, AllSixteenFailingGiveSixteenWholeBlocksAndTheVerdictLast)
{
	// Queue q holds a tuple of queue q + 1 after a few passing records; the
	// blocks come in any order but each stays whole.
	Rng rng(16);
	for (int round = 0; round < 5; round++) {
		Logs logs;
		std::map<int, Lines> failing;
		for (int q = 0; q < RSS_QUEUE_COUNT; q++) {
			const int next = (q + 1) % RSS_QUEUE_COUNT;
			std::string log;
			for (int i = 0; i < 3; i++)
				log += record_text(tuple_for_queue(rng, q));
			const Tuple bad = tuple_for_queue(rng, next);
			logs.write(q, log + record_text(bad));
			failing[q] = failed_block(q, next, bad);
		}
		expect_report(run_rsscheck(logs), failing, 1);
	}
}

// 100000 records a queue span many of the reader's blocks and windows;
// queue 11's 300000 are the only ones long enough for the choice to time
// every way on them and go on by another, while the others are read by
// pread until it is made. It fails at its last complete record, and
// every log ends in a partial record that is not judged.
void write_large_logs(const Logs &logs)
{
	Rng rng(11);
	std::array<std::string, RSS_QUEUE_COUNT> pool;
	for (int q = 0; q < RSS_QUEUE_COUNT; q++)
		for (int i = 0; i < 64; i++)
			pool[q] += record_text(tuple_for_queue(rng, q));
	for (int q = 0; q < RSS_QUEUE_COUNT; q++) {
		const int records = q == 11 ? 300000 : 100000;
		std::string log;
		log.reserve((records + 1) * 25);
		for (int i = 0; i < records / 64; i++)
			log += pool[q];
		if (q == 11)
			log += rig::record_of(0x80000000, 0, 0);
		log += rig::test_flow_record.substr(0, 20);
		logs.write(q, log);
	}
}

const std::map<int, Lines> kLargeLogsFailing = {
	{11,
	 {result_line(11, false), "info: (t_res = 10,r_res = 10)", "t[3] = 80000000 00000000 00000000",
	  "r[3] = 00000000 80000000 00000000"}}};

TEST(RsscheckProgram, LargeLogsAreReadAcrossManyBlocks)
{
	Logs logs;
	write_large_logs(logs);
	for (const std::string &way : kWays) {
		SCOPED_TRACE(way_name(way));
		expect_report(rig::run(rsscheck_by(logs, way)), kLargeLogsFailing, 1);
	}
}

// With no way forced, one is chosen, and said on standard error only when
// RSSCHECK_VERBOSE asks: the way of the lowest of the costs that queue 11's
// worker, the only one with a log long enough, timed on its log, or pread
// when that is not lower than pread's by a tenth. Without a log that long,
// nothing is timed and all read by pread.
TEST(RsscheckProgram, WayChosenIsSaidOnlyWhenAsked)
{
	Logs logs;
	write_large_logs(logs);
	for (const char *unasked : {"", "0"}) {
		SCOPED_TRACE(std::string("RSSCHECK_VERBOSE=") + unasked);
		rig::Command cmd = rsscheck_in(logs);
		cmd.env.push_back({"RSSCHECK_VERBOSE", unasked});
		expect_report(rig::run(cmd), kLargeLogsFailing, 1);
	}
	rig::Command cmd = rsscheck_in(logs);
	cmd.env.push_back({"RSSCHECK_VERBOSE", "1"});
	const rig::Result run = rig::run(cmd);
	expect_exit(run, 1);
	EXPECT_EQ(parse_report(run.out).blocks, parse_report(rig::run(rsscheck_in(logs)).out).blocks);
	char chosen[16] = "", names[3][16] = {};
	double costs[3] = {};
	int prober = -1;
	const int got = std::sscanf(
		run.err.c_str(),
		"rsscheck: read the logs by %15[a-z], chosen by what 256 KiB of dump_log_%d cost by "
		"each way (the less of two tries of pread): %15[a-z] %lf ns a byte, %15[a-z] %lf ns "
		"a byte, "
		"%15[a-z] %lf ns a byte\n",
		chosen, &prober, names[0], &costs[0], names[1], &costs[1], names[2], &costs[2]);
	ASSERT_EQ(got, 8) << run.err;
	EXPECT_EQ(rig::count(run.err, "\n"), 1) << run.err;
	EXPECT_EQ(prober, 11) << run.err;
	int lowest = int(std::min_element(costs, costs + 3) - costs);
	if (costs[lowest] > costs[0] * 0.9)
		lowest = 0;
	EXPECT_STREQ(chosen, names[lowest]) << run.err;
	EXPECT_STREQ(names[0], "pread");
	EXPECT_STREQ(names[1], "window");
	EXPECT_STREQ(names[2], "populate");

	logs.write(11, "");
	cmd = rsscheck_in(logs);
	cmd.env.push_back({"RSSCHECK_VERBOSE", "1"});
	const rig::Result untimed = rig::run(cmd);
	expect_exit(untimed, 0);
	EXPECT_EQ(untimed.err,
		  "rsscheck: read the logs by pread, as no log was long enough to time the ways on\n");
}

// A forced way is said at once, before any block, and is the way read:
// the slow log, a sparse TiB of NUL bytes that pass, is mapped while it is
// scanned by a mapped way and never by pread. The run is killed 200 ms
// after the other fifteen blocks are out.
TEST(RsscheckProgram, ForcedWayIsTheWayRead)
{
	with_slow_log_by_each({"pread", "window", "populate"}, [](const std::string &way,
								 rig::Command &cmd,
								 const std::string &path) {
		cmd.env.push_back({"RSSCHECK_VERBOSE", "yes"});
		bool mapped = false;
		double fifteen_at = -1;
		cmd.stop_when = [&](const rig::RunView &v) {
			mapped = mapped || mapped_by_some_process(path);
			if (fifteen_at < 0 && rig::count(v.out, "'s test result ") >= RSS_QUEUE_COUNT - 1)
				fifteen_at = v.seconds;
			return fifteen_at >= 0 && v.seconds - fifteen_at > 0.2;
		};
		cmd.stop_signal = SIGKILL;
		const rig::Result run = rig::run(cmd);
		EXPECT_TRUE(run.signal_sent) << rig::describe(run);
		EXPECT_EQ(mapped, is_mapped_way(way));
		EXPECT_EQ(run.err, "rsscheck: read the logs by " + way + ", as RSSCHECK_READ asks\n");
	});
}

TEST(RsscheckProgram, UnknownWayEndsTheRunWithStatusTwoBeforeAnyLog)
{
	Logs logs;
	for (const char *way : {"mmap", "PREAD", "pread "}) {
		SCOPED_TRACE(way);
		rig::Command cmd = rsscheck_by(logs, way);
		const rig::Result run = rig::run(cmd);
		expect_exit(run, 2);
		EXPECT_EQ(run.err, std::string("rsscheck: invalid RSSCHECK_READ \"") + way +
					   "\": expected pread, window or populate\n");
		EXPECT_EQ(run.out, "");
	}
}

TEST(RsscheckProgram, WorkerThatCannotBeCreatedEndsTheRunWithStatusTwo)
{
	if (RSSCHECK_SANITIZED)
		GTEST_SKIP() << "sanitizer runtimes need more address space than the limit leaves";
	// 48 MiB of address space leaves room for the program but not for
	// sixteen 8 MiB thread stacks.
	Logs logs;
	rig::Command cmd = rsscheck_in(logs);
	cmd.address_space = uint64_t{48} << 20;
	rig::Result run = rig::run(cmd);
	expect_exit(run, 2);
	// Which of the two gives out first depends on the C library's layout.
	EXPECT_TRUE(run.err.rfind("rsscheck: cannot create the worker of queue ", 0) == 0 ||
		    run.err.find("cannot allocate") != std::string::npos)
		<< run.err;
	EXPECT_EQ(run.out.find("[Overall]"), std::string::npos) << run.out;
}

TEST(RsscheckProgram, VerdictThatCannotBeWrittenEndsTheRunWithStatusTwo)
{
	// A passing run whose report is lost must not exit as a success.
	Logs logs;
	rig::Command cmd = rsscheck_in(logs);
	cmd.stdout_path = "/dev/full";
	rig::Result run = rig::run(cmd);
	expect_exit(run, 2);
	EXPECT_EQ(run.err, "rsscheck: cannot write standard output: No space left on device\n");
}

} // namespace
