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

rig::CardRun run_on_card_with(std::vector<std::pair<std::string, std::string>> env, const char *tag)
{
	rig::CardRunOptions opt;
	opt.app = {"-p", "1"};
	opt.env = std::move(env);
	opt.stop_when = rig::after_screens(3);
	opt.tag = tag;
	return rxfan_test::run_rxfan(opt);
}

Verdict check(const rig::CardRun &r)
{
	Verdict v{rig::run_rsscheck(r.dir->path()), {}};
	v.lines = rig::split_lines(v.check.out);
	return v;
}

std::string queue_line(unsigned q, bool pass)
{
	char buf[64];
	snprintf(buf, sizeof(buf), "queue %2d's test result %s!", q, pass ? "success" : "fail");
	return buf;
}

/* Where CARDSIM_MISROUTE sends the test flow's misrouted frames. */
constexpr unsigned misrouted_queue = (rig::test_flow_queue + 1) % rig::n_queues;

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
	rig::CardRun r = run_on_card_with({{"CARDSIM_FLOWS", "64"}, {"CARDSIM_SEED", "7"}}, "rxfan-flows");
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.exited);
	ASSERT_EQ(r.exit_code, 0);
	rig::Output o = rig::cut_output(r.out);
	ASSERT_FALSE(o.screens.empty());
	for (unsigned q = 0; q < rig::n_queues; q++) {
		std::string log = rxfan_test::dump_log(r, q);
		EXPECT_FALSE(log.empty()) << "dump_log_" << q << " has no record";
		EXPECT_GT(o.screens.back().received[q], 0u) << "queue " << q;
	}
	EXPECT_NE(rxfan_test::dump_log(r, rig::test_flow_queue).find(rig::test_flow_record),
		  std::string::npos);

	Verdict v = check(r);
	SCOPED_TRACE(rig::describe(v.check));
	ASSERT_TRUE(v.check.exited);
	EXPECT_EQ(v.check.exit_code, 0);
	for (unsigned q = 0; q < rig::n_queues; q++)
		EXPECT_TRUE(has_line(v.lines, queue_line(q, true))) << "queue " << q;
	ASSERT_FALSE(v.lines.empty());
	EXPECT_EQ(v.lines.back(), "[Overall] test success!");
}

TEST_F(EndToEnd, MisroutingCardFails)
{
	rig::CardRun r = run_on_card_with({{"CARDSIM_MISROUTE", "5"}}, "rxfan-misroute");
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.exited);
	ASSERT_EQ(r.exit_code, 0);
	/* Every fifth frame of the test flow goes to the next queue. */
	EXPECT_FALSE(rxfan_test::dump_log(r, misrouted_queue).empty());

	Verdict v = check(r);
	SCOPED_TRACE(rig::describe(v.check));
	ASSERT_TRUE(v.check.exited);
	EXPECT_EQ(v.check.exit_code, 1);
	EXPECT_TRUE(has_line(v.lines, queue_line(rig::test_flow_queue, true)));
	EXPECT_TRUE(has_line(v.lines, queue_line(misrouted_queue, false)));
	ASSERT_FALSE(v.lines.empty());
	EXPECT_EQ(v.lines.back(), "[Overall] test fail!");
}

} // namespace
