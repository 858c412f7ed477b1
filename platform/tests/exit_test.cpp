/* What the card leaves behind at each normal end of a process: every dump
 * record flushed and the trace file written, after return from main, exit(),
 * rte_exit, and a close of the port with EAL clean-up, with and without the
 * line side running or frames in flight; and what it says when the logs
 * could not all be written. */
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "probe.h"
#include "rig/facts.h"
#include "rig/temp_dir.h"
#include "rig/text.h"

using namespace cardsim_test;

namespace {

class ExitPath : public ::testing::TestWithParam<const char *> {
protected:
	int expected_status() const { return std::string(GetParam()) == "rte_exit" ? 1 : 0; }
};

TEST_P(ExitPath, FlushesDumpLogsAndWritesTrace)
{
	rig::TempDir dir("cardsim-exit");
	/* More records than one write buffer holds, so both the running
	 * flushes and the final one are seen. */
	const unsigned frames = 3000;
	rig::Result r = rig::run(probe(dir.path(), GetParam(), frames,
				       {{"CARDSIM_DUMP_DIR", "."}, {"CARDSIM_TRACE", "trace"}}));
	ASSERT_TRUE(r.exited) << rig::describe(r);
	EXPECT_EQ(r.exit_code, expected_status()) << r.err;

	std::string log = rig::read_file(dir.file("dump_log_7"));
	EXPECT_EQ(log.size(), frames * rig::record_size);
	EXPECT_EQ(log.substr(0, 25), rig::test_flow_record);
	EXPECT_EQ(log.substr(log.size() - 25), rig::test_flow_record);
	EXPECT_EQ(rig::read_file(dir.file("dump_log_6")), "");

	char last[40];
	snprintf(last, sizeof last, "R 2 0x108 0x%08x\n", frames);
	std::string trace = rig::read_file(dir.file("trace"));
	EXPECT_EQ(trace.substr(0, 21), "W 2 0x114 0x00000060\n");
	EXPECT_EQ(trace.size(), 6 * 21u);
	EXPECT_EQ(trace.substr(trace.size() - 21), last);
	EXPECT_EQ(r.out, "") << "the card never writes to stdout";
}

/* The line side's thread is still injecting when the process ends. */
TEST_P(ExitPath, EndsCleanlyWhileTheLineSideRuns)
{
	rig::TempDir dir("cardsim-exit");
	rig::Result r = rig::run(probe(dir.path(), GetParam(), 3000,
				       {{"CARDSIM_DUMP_DIR", "."}, {"CARDSIM_FLOWS", "64"},
					{"CARDSIM_INGRESS_PPS", "2000000"}}));
	ASSERT_TRUE(r.exited) << rig::describe(r);
	EXPECT_EQ(r.exit_code, expected_status());
	size_t total = 0;
	for (int q = 0; q < 16; q++) {
		std::string log = rig::read_file(dir.file("dump_log_" + std::to_string(q)));
		EXPECT_EQ(log.size() % 25, 0u) << "queue " << q << " ends in a partial record";
		total += log.size() / 25;
	}
	EXPECT_GE(total, 3000u);
	EXPECT_NE(r.err.find("CARDSIM_INGRESS_PPS=2000000 asked"), std::string::npos) << r.err;
	/* The probe reads 0x108 only, after its frames. */
	static const std::regex injected(
		"cardsim: line side: ([0-9]+) frames injected; 0 of them by the last read of the "
		"c2h error counter, ([0-9]+) by the last read of the c2h packet counter\n");
	std::smatch m;
	ASSERT_TRUE(std::regex_search(r.err, m, injected)) << r.err;
	EXPECT_GE(std::stoull(m[1]), std::stoull(m[2]));
	EXPECT_GE(std::stoull(m[1]), total - 3000) << "the line side's records in the logs";
}

/* The DMA thread has frames of both sources in flight when the process
 * ends: it is stopped before the memory it works on goes. */
TEST_P(ExitPath, EndsCleanlyWithFramesInFlight)
{
	rig::TempDir dir("cardsim-exit");
	rig::Result r = rig::run(probe(dir.path(), GetParam(), 3000,
				       {{"CARDSIM_DUMP_DIR", "."}, {"CARDSIM_LATENCY_US", "200000"},
					{"CARDSIM_FLOWS", "64"}, {"CARDSIM_INGRESS_PPS", "2000000"}}));
	ASSERT_TRUE(r.exited) << rig::describe(r);
	EXPECT_EQ(r.exit_code, expected_status()) << r.err;
	EXPECT_NE(r.err.find("latency 200000 us"), std::string::npos) << r.err;
	for (int q = 0; q < 16; q++) {
		std::string log = rig::read_file(dir.file("dump_log_" + std::to_string(q)));
		EXPECT_EQ(log.size() % 25, 0u) << "queue " << q << " ends in a partial record";
	}
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitPath,
			 ::testing::Values("return", "exit", "rte_exit", "cleanup"));

/* A file-size limit stands in for a full disk: the first write of the
 * buffer comes up short at the limit and the next fails with EFBIG. What
 * the card reports is what reached the file. */
TEST(FullDisk, SaysHowManyRecordsReachedTheLogAndHowManyAreMissing)
{
	rig::TempDir dir("cardsim-full");
	rig::Command c = probe(dir.path(), "return", 3000, {{"CARDSIM_DUMP_DIR", "."}});
	c.file_size = 400 * rig::record_size;
	rig::Result r = rig::run(c);
	ASSERT_TRUE(r.exited) << rig::describe(r);
	EXPECT_EQ(rig::read_file(dir.file("dump_log_7")).size(), 400 * rig::record_size);
	EXPECT_NE(r.err.find("dump_log_7: write failed after 400 of 3000 records: File too large; "
			     "the log is 2600 frames short"),
		  std::string::npos)
		<< r.err;
	EXPECT_EQ(r.out, "");
}

} // namespace
