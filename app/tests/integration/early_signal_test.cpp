/* SIGINT during the port bring-up, before the transmit role's first pass:
 * the start-up goes on (the card is still programmed in full), every role
 * returns at its first look at the quit flag, no frame is sent, and the
 * port is closed as usual. The signal goes out when the bring-up's first
 * line arrives. The test reads that line late when a loaded host holds it
 * off its CPU for longer than the rest of the bring-up and the building of
 * the frames take (some 0.2 s on two CPUs), and the signal then lands after
 * the first pass; so the rxfan run here is a copy whose bring-up waits after
 * that line until the signal has come (held_bringup.cpp). */
#include <gtest/gtest.h>

#include "report_json.h"
#include "rig/rxfan_output.h"

namespace {

using namespace report_json;

TEST(EarlySignal, NothingIsSentAndThePortIsClosed)
{
	rig::CardRunOptions opt;
	opt.app = {"-p", "1", "--report", report_name};
	opt.env = {{"CARDSIM_TRACE", "trace"}};
	opt.stop_when = rig::when_out_has("Initializing port 0... ");
	opt.tag = "rxfan-early-signal";
	opt.program = RIG_RXFAN_HELD_BRINGUP_BIN;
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
	/* The link wait sees the flag before its first look at the link,
	 * leaving its line open for the BAR lines; the register block is
	 * programmed all the same. */
	std::vector<std::string> want = rig::startup_lines(0);
	want.erase(want.begin() + 7, want.begin() + 9);
	want[7] = "Checking link status" + want[7];
	EXPECT_EQ(rig::match_lines(o.startup, want), "");

	std::string trace = rig::read_file(r.dir->file("trace"));
	EXPECT_EQ(rxfan_test::user_bar_accesses(trace, 'W'), rig::accel_writes.size());
	for (const rig::Screen &s : o.screens) {
		EXPECT_EQ(s.sent, 0u);
		EXPECT_EQ(s.h2c_packet, 0u);
	}
	/* The screens may all come before the first pass; the report's counts
	 * are read after the roles have returned. */
	const ordered_json report = read_report(r);
	ASSERT_TRUE(report.is_object()) << rig::read_file(r.dir->file(report_name));
	EXPECT_EQ(report["software"]["sent"], 0u);
	EXPECT_EQ(report["card"]["h2c_packet"], 0u);
	for (int q = 0; q < 16; q++)
		EXPECT_EQ(rxfan_test::dump_log(r, q), "")
			<< "a frame reached queue " << q;
}

} // namespace
