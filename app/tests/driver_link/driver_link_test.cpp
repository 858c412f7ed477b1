/* rxfan linked against a driver of just the three register calls and the
 * handle lookup: it starts, brings port 0 up, and reaches the driver's BAR
 * lookup, whose "no card" ends the start-up. The stand-in's lookup would have
 * succeeded, so the failure shows which driver the program called. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rig/card_run.h"
#include "rig/rxfan_output.h"

namespace {

TEST(DriverLink, RxfanOnThreeCallsStartsUpToTheBarLookup)
{
	rig::CardRunOptions opt;
	opt.program = RIG_RXFAN_ON_THREE_CALLS_BIN;
	opt.app = {"-p", "1"};
	opt.timeout_s = 90;
	opt.tag = "rxfan-three-calls";
	rig::CardRun r = rig::run_on_card(opt);
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.exited);
	EXPECT_EQ(r.exit_code, 1);
	/* Every start-up line up to the link status, and no BAR line. */
	std::vector<std::string> want = rig::startup_lines(0);
	want.resize(want.size() - 4);
	EXPECT_EQ(rig::match_lines(r.out, want), "");
	EXPECT_THAT(r.err, ::testing::EndsWith(rig::rte_exit_text("rte_pmd_qdma_get_bar_details failed: err=-19 (No such device), port=0\n")));
}

} // namespace
