// The rsscheck program run on fixture directories: each queue's block and
// the verdict line compared line by line, and the exit status. The binary
// comes from the environment variable RSSCHECK, so the same cases run the
// plain and the sanitizer builds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "toeplitz.h"

namespace fs = std::filesystem;

namespace {

// 32-bit draws, so that they fit the words of a tuple without narrowing.
using Rng = std::independent_bits_engine<std::mt19937, 32, uint32_t>;

using Lines = std::vector<std::string>;

struct Outcome {
	int status = -1;  // exit status, or -1 if the program did not exit
	std::string out;
	std::string err;
};

const char *rsscheck_binary()
{
	const char *bin = std::getenv("RSSCHECK");
	if (bin == nullptr) {
		ADD_FAILURE() << "RSSCHECK does not name the rsscheck binary";
		return "/nonexistent/rsscheck";
	}
	return bin;
}

bool sanitized_binary()
{
	const char *s = std::getenv("RSSCHECK_SANITIZED");
	return s != nullptr && *s != '\0' && std::strcmp(s, "0") != 0;
}

// Runs rsscheck in dir and collects its output; stdout_path, if given,
// replaces the pipe for standard output.
Outcome run_rsscheck(const fs::path &dir, const std::vector<std::string> &args = {},
		 rlim_t address_space = RLIM_INFINITY, const char *stdout_path = nullptr)
{
	int out[2], err[2];
	Outcome run;
	if (pipe(out) != 0 || pipe(err) != 0)
		return run;
	pid_t pid = fork();
	if (pid == 0) {
		dup2(out[1], STDOUT_FILENO);
		if (stdout_path != nullptr) {
			int fd = open(stdout_path, O_WRONLY);
			if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
				_exit(126);
		}
		dup2(err[1], STDERR_FILENO);
		close(out[0]);
		close(err[0]);
		if (chdir(dir.c_str()) != 0)
			_exit(126);
		if (address_space != RLIM_INFINITY) {
			rlimit lim{address_space, address_space};
			setrlimit(RLIMIT_AS, &lim);
		}
		std::vector<char *> argv{const_cast<char *>(rsscheck_binary())};
		for (const auto &a : args)
			argv.push_back(const_cast<char *>(a.c_str()));
		argv.push_back(nullptr);
		execv(argv[0], argv.data());
		_exit(127);
	}
	close(out[1]);
	close(err[1]);
	pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
	std::string *sinks[2] = {&run.out, &run.err};
	int open_fds = 2;
	while (open_fds > 0 && poll(fds, 2, -1) > 0) {
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			char buf[4096];
			ssize_t n = read(fds[i].fd, buf, sizeof(buf));
			if (n > 0) {
				sinks[i]->append(buf, n);
			} else {
				close(fds[i].fd);
				fds[i].fd = -1;
				open_fds--;
			}
		}
	}
	int wstatus = 0;
	waitpid(pid, &wstatus, 0);
	run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
	return run;
}

Lines split_lines(const std::string &text)
{
	Lines lines;
	std::istringstream in(text);
	for (std::string line; std::getline(in, line);)
		lines.push_back(line);
	return lines;
}

std::string result_line(int q, bool pass)
{
	char line[64];
	std::snprintf(line, sizeof(line), "queue %2d's test result %s!", q,
		      pass ? "success" : "fail");
	return line;
}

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
	Lines lines = split_lines(out);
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

std::string record(const char *text24, char end = '\n')
{
	return std::string(text24, 24) + end;
}

const char *const kTestFlow = "c0a80000c0a8000103e80050";

class Fixture {
public:
	// Sixteen empty logs, which all pass.
	Fixture()
	{
		char tmpl[] = "/tmp/rsscheck-fixture-XXXXXX";
		dir_ = mkdtemp(tmpl);
		for (int q = 0; q < RSS_QUEUE_COUNT; q++)
			write_log(q, "");
	}
	~Fixture() { fs::remove_all(dir_); }

	void write_log(int q, const std::string &contents)
	{
		std::ofstream f(log_path(q), std::ios::binary | std::ios::trunc);
		f << contents;
	}
	fs::path log_path(int q) const { return dir_ / ("dump_log_" + std::to_string(q)); }
	const fs::path &dir() const { return dir_; }

private:
	fs::path dir_;
};

// Expected blocks: every queue passes with its result line alone unless
// listed.
void expect_report(const Outcome &run, const std::map<int, Lines> &failing, int exit_status)
{
	EXPECT_EQ(run.status, exit_status);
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
	const std::string flow = record(kTestFlow);
	const std::string fail10 = record("800000000000000000000000");  // hashes to 10
	const Lines fail10_in_7 = {result_line(7, false), "info: (t_res = 10,r_res = 10)",
				   "t[3] = 80000000 00000000 00000000",
				   "r[3] = 00000000 80000000 00000000"};
	return {
		{"all logs empty", {}, {}},
		{"24 bytes and no end of record", {{0, std::string(kTestFlow, 24)}}, {}},
		{"trailing partial record that would fail",
		 {{7, flow + flow + std::string("000000000000000000000001")}}, {}},
		{"test flow in dump_log_7", {{7, flow}}, {}},
		{"test flow in dump_log_3",
		 {{3, flow}},
		 {{3,
		   {result_line(3, false), "info: (t_res =  7,r_res =  7)",
		    "t[3] = c0a80000 c0a80001 03e80050", "r[3] = c0a80001 c0a80000 005003e8"}}}},
		{"uppercase test flow in dump_log_7",
		 {{7, record("C0A80000C0A8000103E80050")}},
		 {{7,
		   {result_line(7, false), "info: (t_res =  5,r_res =  5)",
		    "t[3] = 31180000 31180001 04580050", "r[3] = 31180001 31180000 00500458"}}}},
		{"pass then fail", {{7, flow + flow + fail10}}, {{7, fail10_in_7}}},
		{"fail then pass", {{7, fail10 + flow + flow}}, {{7, fail10_in_7}}},
		{"any byte at offset 24",
		 {{7, record(kTestFlow, '\0') + record(kTestFlow, '\xff') + record(kTestFlow, 'x') +
			      record(kTestFlow, '0')},
		  {10, record("800000000000000000000000", ' ')}},
		 {}},
	};
}

TEST(RsscheckProgram, FixtureTable)
{
	for (const auto &c : program_cases()) {
		SCOPED_TRACE(c.name);
		Fixture fx;
		for (const auto &[q, contents] : c.logs)
			fx.write_log(q, contents);
		expect_report(run_rsscheck(fx.dir()), c.failing, c.failing.empty() ? 0 : 1);
	}
}

TEST(RsscheckProgram, ArgumentsAreIgnored)
{
	Fixture fx;
	fx.write_log(7, record(kTestFlow));
	expect_report(run_rsscheck(fx.dir(), {"--help", "dump_log_3"}), {}, 0);
}

TEST(RsscheckProgram, MissingLogFailsItsQueueAndTheRunGoesOn)
{
	Fixture fx;
	fs::remove(fx.log_path(5));
	fs::remove(fx.log_path(15));
	fx.write_log(3, record(kTestFlow));
	expect_report(run_rsscheck(fx.dir()),
		      {{5, {result_line(5, false),
			    "error: cannot open dump_log_5: No such file or directory"}},
		       {15, {result_line(15, false),
			     "error: cannot open dump_log_15: No such file or directory"}},
		       {3, {result_line(3, false), "info: (t_res =  7,r_res =  7)",
			    "t[3] = c0a80000 c0a80001 03e80050",
			    "r[3] = c0a80001 c0a80000 005003e8"}}},
		      1);
}

TEST(RsscheckProgram, LogThatCannotBeReadFailsItsQueue)
{
	// A directory opens for reading but every read fails (EISDIR), also for
	// root, for whom file permissions do not stop reads.
	Fixture fx;
	fs::remove(fx.log_path(6));
	fs::create_directory(fx.log_path(6));
	expect_report(run_rsscheck(fx.dir()),
		      {{6, {result_line(6, false),
			    "error: cannot read dump_log_6 at offset 0: Is a directory"}}},
		      1);
}

TEST(RsscheckProgram, LogWithoutReadPermissionFailsItsQueue)
{
	if (geteuid() == 0)
		GTEST_SKIP() << "root reads files whatever their mode";
	Fixture fx;
	fx.write_log(9, record(kTestFlow));
	fs::permissions(fx.log_path(9), fs::perms::none);
	expect_report(run_rsscheck(fx.dir()),
		      {{9, {result_line(9, false),
			    "error: cannot open dump_log_9: Permission denied"}}},
		      1);
}

TEST(RsscheckProgram, AllSixteenFailingGiveSixteenWholeBlocksAndTheVerdictLast)
{
	// Queue q holds a tuple of queue q + 1 after a few passing records; the
	// blocks come in any order but each stays whole.
	Rng rng(16);
	for (int round = 0; round < 5; round++) {
		Fixture fx;
		std::map<int, Lines> failing;
		for (int q = 0; q < RSS_QUEUE_COUNT; q++) {
			std::string log;
			uint32_t t[3], r[3];
			for (int i = 0; i < 4; i++) {
				const uint32_t want = i < 3 ? q : (q + 1) % RSS_QUEUE_COUNT;
				do {
					t[0] = rng(), t[1] = rng(), t[2] = rng();
				} while (sw_hash(t, RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK) != want);
				char text[32];
				std::snprintf(text, sizeof(text), "%08x%08x%08x", t[0], t[1], t[2]);
				log += record(text);
			}
			fx.write_log(q, log);
			reverse_tuple(t, r);
			char info[64], tl[64], rl[64];
			const int h = (q + 1) % RSS_QUEUE_COUNT;
			std::snprintf(info, sizeof(info), "info: (t_res = %2d,r_res = %2d)", h, h);
			std::snprintf(tl, sizeof(tl), "t[3] = %08x %08x %08x", t[0], t[1], t[2]);
			std::snprintf(rl, sizeof(rl), "r[3] = %08x %08x %08x", r[0], r[1], r[2]);
			failing[q] = {result_line(q, false), info, tl, rl};
		}
		expect_report(run_rsscheck(fx.dir()), failing, 1);
	}
}

TEST(RsscheckProgram, LargeLogsAreReadAcrossManyBlocks)
{
	// 100000 records a queue span many of the reader's blocks; queue 11
	// fails at its last complete record, and every log ends in a partial
	// record that is not judged.
	Rng rng(11);
	std::array<std::string, RSS_QUEUE_COUNT> pool;
	for (int q = 0; q < RSS_QUEUE_COUNT; q++) {
		for (int i = 0; i < 64; i++) {
			uint32_t t[3];
			do {
				t[0] = rng(), t[1] = rng(), t[2] = rng();
			} while (sw_hash(t, RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK) != uint32_t(q));
			char text[32];
			std::snprintf(text, sizeof(text), "%08x%08x%08x", t[0], t[1], t[2]);
			pool[q] += record(text);
		}
	}
	Fixture fx;
	for (int q = 0; q < RSS_QUEUE_COUNT; q++) {
		std::string log;
		log.reserve(100001 * 25);
		for (int i = 0; i < 100000 / 64; i++)
			log += pool[q];
		if (q == 11)
			log += record("800000000000000000000000");
		log += std::string(kTestFlow, 20);
		fx.write_log(q, log);
	}
	expect_report(run_rsscheck(fx.dir()),
		      {{11, {result_line(11, false), "info: (t_res = 10,r_res = 10)",
			     "t[3] = 80000000 00000000 00000000",
			     "r[3] = 00000000 80000000 00000000"}}},
		      1);
}

TEST(RsscheckProgram, WorkerThatCannotBeCreatedEndsTheRunWithStatusTwo)
{
	if (sanitized_binary())
		GTEST_SKIP() << "sanitizer runtimes need more address space than the limit leaves";
	// 48 MiB of address space leaves room for the program but not for
	// sixteen 8 MiB thread stacks.
	Fixture fx;
	Outcome run = run_rsscheck(fx.dir(), {}, rlim_t{48} << 20);
	EXPECT_EQ(run.status, 2);
	// Which of the two gives out first depends on the C library's layout.
	EXPECT_TRUE(run.err.rfind("rsscheck: cannot create the worker of queue ", 0) == 0 ||
		    run.err.find("cannot allocate") != std::string::npos)
		<< run.err;
	EXPECT_EQ(run.out.find("[Overall]"), std::string::npos) << run.out;
}

TEST(RsscheckProgram, VerdictThatCannotBeWrittenEndsTheRunWithStatusTwo)
{
	// A passing run whose report is lost must not exit as a success.
	Fixture fx;
	Outcome run = run_rsscheck(fx.dir(), {}, RLIM_INFINITY, "/dev/full");
	EXPECT_EQ(run.status, 2);
	EXPECT_EQ(run.err, "rsscheck: cannot write standard output: No space left on device\n");
}

} // namespace
