/* SIGINT during the port bring-up, before the transmit role's first pass:
 * the start-up goes on (the card is still programmed in full), every role
 * returns at its first look at the quit flag, no frame is sent, and the
 * port is closed as usual. The signal goes out the moment the bring-up's
 * first line arrives; the run has the machine to itself so that it lands
 * long before the frames are built. */
#include <gtest/gtest.h>

#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

TEST(EarlySignal, NothingIsSentAndThePortIsClosed)
{
	rig::CardRunOptions opt;
	opt.app = {"-p", "1"};
	opt.env = {{"CARDSIM_TRACE", "trace"}};
	opt.stop_when = rig::when_out_has("Initializing port 0... ");
	opt.tag = "rxfan-early-signal";
	rig::CardRun r = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.signal_sent);
	ASSERT_TRUE(r.exited);
	EXPECT_EQ(r.exit_code, 0);

	rig::Output o = rig::cut_output(r.out);
	EXPECT_EQ(o.signal_at.size(), 1u);
	EXPECT_EQ(o.populate_at.size(), 1u) << "the transmit role builds its frames all the same";
	EXPECT_EQ(o.tail, rig::closing_lines);
	EXPECT_EQ(o.problem, "");
	/* The link wait saw the flag before its first pass, leaving its line
	 * open for the BAR lines, or after it; the register block is
	 * programmed either way. */
	std::vector<std::string> want = rig::startup_lines(0);
	std::vector<std::string> lines = rig::split_lines(o.startup);
	if (lines.size() > 7 && lines[7] != "Checking link statusdone") {
		want.erase(want.begin() + 7, want.begin() + 9);
		want[7] = "Checking link status" + want[7];
	}
	EXPECT_EQ(rig::match_lines(o.startup, want), "");

	std::string trace = rig::read_file(r.dir->file("trace"));
	EXPECT_EQ(rxfan_test::user_bar_accesses(trace, 'W'), rig::accel_writes.size());
	for (const rig::Screen &s : o.screens) {
		EXPECT_EQ(s.sent, 0u);
		EXPECT_EQ(s.h2c_packet, 0u);
	}
	for (int q = 0; q < 16; q++)
		EXPECT_EQ(rxfan_test::dump_log(r, q), "")
			<< "a frame reached queue " << q;
}

} // namespace
