/* End to end: rxfan drives the card stand-in, then rsscheck reads the dump
 * logs the card wrote, in the run's directory. With line-side flows every
 * queue carries traffic and passes; a card that misroutes fails, on the
 * queue that got the misrouted frames. */
#include <gtest/gtest.h>

#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

struct Verdict {
	rig::Result check;
	std::vector<std::string> lines;
};

rig::RunResult run_rxfan(std::vector<std::pair<std::string, std::string>> env, const char *tag)
{
	rig::RunOptions opt;
	opt.app = {"-p", "1"};
	opt.env = std::move(env);
	opt.stop_when = rig::after_screens(3);
	opt.tag = tag;
	return rig::run(opt);
}

Verdict check(const rig::RunResult &r)
{
	Verdict v{rig::run_in(*r.dir, rig::rsscheck_path()), {}};
	v.lines = rig::split_lines(v.check.out);
	return v;
}

std::string queue_line(int q, bool pass)
{
	char buf[64];
	snprintf(buf, sizeof(buf), "queue %2d's test result %s!", q, pass ? "success" : "fail");
	return buf;
}

bool has_line(const std::vector<std::string> &lines, const std::string &line)
{
	return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class EndToEnd : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (rig::rsscheck_path().empty())
			GTEST_SKIP() << "rsscheck is not part of this build";
	}
};

TEST_F(EndToEnd, LineSideFlowsFillEveryQueueAndPass)
{
	rig::RunResult r = run_rxfan({{"CARDSIM_FLOWS", "64"}, {"CARDSIM_SEED", "7"}}, "rxfan-flows");
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.exited);
	ASSERT_EQ(r.exit_code, 0);
	rig::Output o = rig::cut_output(r.out);
	ASSERT_FALSE(o.screens.empty());
	for (int q = 0; q < 16; q++) {
		std::string log = rig::read_file(r.dir->file("dump_log_" + std::to_string(q)));
		EXPECT_FALSE(log.empty()) << "dump_log_" << q << " has no record";
		EXPECT_GT(o.screens.back().received[q], 0u) << "queue " << q;
	}
	EXPECT_NE(rig::read_file(r.dir->file("dump_log_7")).find("c0a80000c0a8000103e80050\n"),
		  std::string::npos);

	Verdict v = check(r);
	SCOPED_TRACE(rig::describe(v.check));
	ASSERT_TRUE(v.check.exited);
	EXPECT_EQ(v.check.exit_code, 0);
	for (int q = 0; q < 16; q++)
		EXPECT_TRUE(has_line(v.lines, queue_line(q, true))) << "queue " << q;
	ASSERT_FALSE(v.lines.empty());
	EXPECT_EQ(v.lines.back(), "[Overall] test success!");
}

TEST_F(EndToEnd, MisroutingCardFails)
{
	rig::RunResult r = run_rxfan({{"CARDSIM_MISROUTE", "5"}}, "rxfan-misroute");
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.exited);
	ASSERT_EQ(r.exit_code, 0);
	/* Every fifth frame of the test flow goes to queue 8 instead of 7. */
	EXPECT_FALSE(rig::read_file(r.dir->file("dump_log_8")).empty());

	Verdict v = check(r);
	SCOPED_TRACE(rig::describe(v.check));
	ASSERT_TRUE(v.check.exited);
	EXPECT_EQ(v.check.exit_code, 1);
	EXPECT_TRUE(has_line(v.lines, queue_line(7, true)));
	EXPECT_TRUE(has_line(v.lines, queue_line(8, false)));
	ASSERT_FALSE(v.lines.empty());
	EXPECT_EQ(v.lines.back(), "[Overall] test fail!");
}

} // namespace
