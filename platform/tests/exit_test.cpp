/* What the card leaves behind at each normal end of a process: every dump
 * record flushed and the trace file written, after return from main, exit(),
 * rte_exit, and a close of the port with EAL clean-up, with and without the
 * line side running. */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "card_fixture.h"

using namespace cardsim_test;

namespace {

/* A directory of the probe's own, removed however the test ends. */
struct probe_dir {
	std::string path;
	probe_dir()
	{
		char tmpl[] = "/tmp/cardsim_exit_XXXXXX";
		if (mkdtemp(tmpl) != nullptr)
			path = tmpl;
	}
	~probe_dir()
	{
		if (!path.empty())
			std::filesystem::remove_all(path);
	}
};

class ExitPath : public ::testing::TestWithParam<const char *> {};

TEST_P(ExitPath, FlushesDumpLogsAndWritesTrace)
{
	probe_dir pd;
	ASSERT_FALSE(pd.path.empty());
	const std::string &dir = pd.path;
	/* More records than one write buffer holds, so both the running
	 * flushes and the final one are seen. */
	const unsigned frames = 3000;
	std::string cmd = "cd '" + dir + "' && CARDSIM_DUMP_DIR=. CARDSIM_TRACE=trace " +
			  CARDSIM_EXIT_PROBE + " " + GetParam() + " " + std::to_string(frames) +
			  " >stdout 2>stderr";
	int st = std::system(cmd.c_str());
	ASSERT_TRUE(WIFEXITED(st));
	EXPECT_EQ(WEXITSTATUS(st), std::string(GetParam()) == "rte_exit" ? 1 : 0)
		<< read_file(dir + "/stderr");

	std::string log = read_file(dir + "/dump_log_7");
	EXPECT_EQ(log.size(), frames * 25u);
	std::string rec = "c0a80000c0a8000103e80050\n";
	EXPECT_EQ(log.substr(0, 25), rec);
	EXPECT_EQ(log.substr(log.size() - 25), rec);
	EXPECT_EQ(read_file(dir + "/dump_log_6"), "");

	char last[40];
	snprintf(last, sizeof last, "R 2 0x108 0x%08x\n", frames);
	std::string trace = read_file(dir + "/trace");
	EXPECT_EQ(trace.substr(0, 21), "W 2 0x114 0x00000060\n");
	EXPECT_EQ(trace.size(), 6 * 21u);
	EXPECT_EQ(trace.substr(trace.size() - 21), last);
	EXPECT_EQ(read_file(dir + "/stdout"), "") << "the card never writes to stdout";
}

/* The line side's thread is still injecting when the process ends. */
TEST_P(ExitPath, EndsCleanlyWhileTheLineSideRuns)
{
	probe_dir pd;
	ASSERT_FALSE(pd.path.empty());
	const std::string &dir = pd.path;
	std::string cmd = "cd '" + dir + "' && CARDSIM_DUMP_DIR=. CARDSIM_FLOWS=64 "
			  "CARDSIM_INGRESS_PPS=2000000 " + std::string(CARDSIM_EXIT_PROBE) + " " +
			  GetParam() + " 3000 >stdout 2>stderr";
	int st = std::system(cmd.c_str());
	ASSERT_TRUE(WIFEXITED(st)) << read_file(dir + "/stderr");
	EXPECT_EQ(WEXITSTATUS(st), std::string(GetParam()) == "rte_exit" ? 1 : 0);
	size_t total = 0;
	for (int q = 0; q < 16; q++) {
		std::string log = read_file(dir + "/dump_log_" + std::to_string(q));
		EXPECT_EQ(log.size() % 25, 0u) << "queue " << q << " ends in a partial record";
		total += log.size() / 25;
	}
	EXPECT_GE(total, 3000u);
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitPath,
			 ::testing::Values("return", "exit", "rte_exit", "cleanup"));

} // namespace
