/* One normal run of rxfan on the card stand-in, all 18 lcores, stopped by
 * SIGINT after its third screen; every check below reads that one run: the
 * exact start-up lines, the screens, the signal and close-down lines, the
 * receive lcores' log lines, the register accesses the card saw and the
 * dump logs it wrote. */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

struct TraceEntry {
	char op;
	int bar;
	unsigned offset;
	unsigned value;
};

std::vector<TraceEntry> read_trace(const std::string &path, std::string *bad)
{
	std::vector<TraceEntry> t;
	for (const std::string &line : rig::split_lines(rig::read_file(path))) {
		TraceEntry e{};
		char tail;
		if (sscanf(line.c_str(), "%c %d 0x%x 0x%x%c", &e.op, &e.bar, &e.offset, &e.value, &tail) != 4 ||
		    (e.op != 'W' && e.op != 'R')) {
			*bad = line;
			break;
		}
		char again[64];
		snprintf(again, sizeof(again), "%c %d 0x%03x 0x%08x", e.op, e.bar, e.offset, e.value);
		if (line != again) {
			*bad = line;
			break;
		}
		t.push_back(e);
	}
	return t;
}

class NormalRun : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		rig::CardRunOptions opt;
		opt.app = {"-p", "1"};
		opt.env = {{"CARDSIM_TRACE", "trace"}, {"CARDSIM_DUMP_MAX", "100000"}};
		opt.stop_when = rig::after_screens(3);
		opt.tag = "rxfan-normal";
		run_ = new rig::CardRun(rxfan_test::run_rxfan(opt));
		out_ = new rig::Output(rig::cut_output(run_->out));
	}
	static void TearDownTestSuite()
	{
		delete out_;
		delete run_;
	}
	void SetUp() override
	{
		ASSERT_TRUE(run_->signal_sent) << rig::describe(*run_);
		ASSERT_TRUE(run_->exited) << rig::describe(*run_);
	}
	static rig::CardRun *run_;
	static rig::Output *out_;
};
rig::CardRun *NormalRun::run_;
rig::Output *NormalRun::out_;

TEST_F(NormalRun, ExitsWithStatusZero)
{
	EXPECT_EQ(run_->exit_code, 0) << rig::describe(*run_);
	EXPECT_FALSE(run_->timed_out);
}

TEST_F(NormalRun, StartupLinesInOrder)
{
	EXPECT_EQ(rig::match_lines(out_->startup, rig::startup_lines(0)), "");
}

TEST_F(NormalRun, BuilderLineOnceAfterRegisterProgramming)
{
	ASSERT_EQ(out_->populate_at.size(), 1u) << run_->out;
	EXPECT_GE(out_->populate_at[0], out_->startup.size());
}

TEST_F(NormalRun, ScreensAreExactAndCount)
{
	EXPECT_EQ(out_->problem, "");
	ASSERT_GE(out_->screens.size(), 3u);
	uint64_t prev_sent = 0, prev_rx = 0;
	for (size_t i = 0; i < out_->screens.size(); i++) {
		const rig::Screen &s = out_->screens[i];
		SCOPED_TRACE("screen " + std::to_string(i + 1) + "\n" + out_->screen_text[i]);
		uint64_t rx = 0;
		for (int q = 0; q < 16; q++) {
			rx += s.received[q];
			/* Every test frame carries the one flow, which hashes to
			 * one queue. */
			if (q != rig::test_flow_queue) {
				EXPECT_EQ(s.received[q], 0u) << "queue " << q;
			}
		}
		EXPECT_GE(s.sent, prev_sent);
		EXPECT_GE(rx, prev_rx);
		/* The totals are read after the lines, the card's counters last. */
		EXPECT_GE(s.total_sent, s.sent);
		EXPECT_GE(s.total_received, rx);
		EXPECT_GE(s.h2c_packet, s.total_sent);
		EXPECT_GE(s.c2h_packet, s.total_received);
		EXPECT_EQ(s.dropped, 0u);
		EXPECT_EQ(s.total_dropped, 0u);
		EXPECT_EQ(s.h2c_error, 0u);
		prev_sent = s.sent;
		prev_rx = rx;
	}
	const rig::Screen &last = out_->screens.back();
	EXPECT_GT(last.sent, 0u);
	EXPECT_GT(last.received[rig::test_flow_queue], 0u);
}

TEST_F(NormalRun, SignalLineThenCloseDown)
{
	ASSERT_EQ(out_->signal_at.size(), 1u) << run_->out;
	ASSERT_GE(out_->screen_end.size(), 3u);
	/* Sent after the third screen had arrived; at most the screen being
	 * drawn at that moment follows it. */
	EXPECT_GE(out_->signal_at[0], out_->screen_end[2]);
	size_t after = 0;
	for (size_t end : out_->screen_end)
		if (end > out_->signal_at[0])
			after++;
	EXPECT_LE(after, 1u);
	EXPECT_EQ(out_->tail, rig::closing_lines);
	/* The signal line itself is the handler's, whole and on its own lines. */
	EXPECT_EQ(rig::count(run_->out, rig::signal_line), 1u);
}

TEST_F(NormalRun, SixteenReceiveLcoresLogOnce)
{
	std::map<std::string, int> seen;
	for (const std::string &line : rig::split_lines(run_->err))
		if (line.find("RXFAN: ") != std::string::npos)
			seen[line]++;
	std::map<std::string, int> want;
	for (int l = 0; l < 16; l++)
		want["RXFAN: entering main loop on lcore " + std::to_string(l)] = 1;
	EXPECT_EQ(seen, want) << run_->err;
}

TEST_F(NormalRun, CardSawNineteenWritesThenCounterReads)
{
	std::string bad;
	std::vector<TraceEntry> t = read_trace(run_->dir->file("trace"), &bad);
	ASSERT_EQ(bad, "") << "malformed trace line";
	const auto &writes = rig::accel_writes;
	ASSERT_GE(t.size(), writes.size());
	for (size_t i = 0; i < writes.size(); i++) {
		SCOPED_TRACE("access " + std::to_string(i + 1));
		EXPECT_EQ(t[i].op, 'W');
		EXPECT_EQ(t[i].bar, (int)rig::user_bar);
		EXPECT_EQ(t[i].offset, writes[i].offset);
		EXPECT_EQ(t[i].value, writes[i].value);
	}
	/* Then only reads: one group per screen, 0x10C, 0x108, 0x104, 0x100,
	 * with the values that screen shows. */
	size_t reads = t.size() - writes.size();
	ASSERT_EQ(reads % 4, 0u);
	ASSERT_EQ(reads / 4, out_->screens.size());
	const unsigned order[4] = {0x10C, 0x108, 0x104, 0x100};
	for (size_t g = 0; g < reads / 4; g++) {
		const rig::Screen &s = out_->screens[g];
		const uint64_t shown[4] = {s.c2h_error, s.c2h_packet, s.h2c_error, s.h2c_packet};
		for (int k = 0; k < 4; k++) {
			const TraceEntry &e = t[writes.size() + g * 4 + k];
			SCOPED_TRACE("screen " + std::to_string(g + 1) + ", read " + std::to_string(k + 1));
			EXPECT_EQ(e.op, 'R');
			EXPECT_EQ(e.bar, (int)rig::user_bar);
			EXPECT_EQ(e.offset, order[k]);
			EXPECT_EQ(e.value, shown[k]);
		}
	}
}

TEST_F(NormalRun, DumpLogsHoldTheTestFlowOnQueueSeven)
{
	/* The record without its line end, as split_lines gives it. */
	const std::string record = rig::test_flow_record.substr(0, rig::record_size - 1);
	for (unsigned q = 0; q < rig::n_queues; q++) {
		std::string log = rxfan_test::dump_log(*run_, q);
		if (q != rig::test_flow_queue) {
			EXPECT_EQ(log, "") << "dump_log_" << q;
			continue;
		}
		std::vector<std::string> lines = rig::split_lines(log);
		std::set<std::string> distinct(lines.begin(), lines.end());
		EXPECT_EQ(distinct, std::set<std::string>{record});
		EXPECT_EQ(log.size(), lines.size() * rig::record_size) << "a record without its line end";
		/* The cap of 100000 bounds the log; below it every frame the
		 * screens counted on the queue was recorded. */
		uint64_t shown = out_->screens.empty() ? 0 : out_->screens.back().received[q];
		EXPECT_LE(lines.size(), 100000u);
		EXPECT_GE(lines.size(), std::min<uint64_t>(shown, 100000u));
	}
}

TEST_F(NormalRun, CheckerPassesOnTheDumpLogs)
{
	if (rig::rsscheck_path().empty())
		GTEST_SKIP() << "rsscheck is not part of this build";
	rig::Result c = rig::run_rsscheck(run_->dir->path());
	ASSERT_TRUE(c.exited) << rig::describe(c);
	std::vector<std::string> lines = rig::split_lines(c.out);
	ASSERT_FALSE(lines.empty()) << rig::describe(c);
	EXPECT_EQ(lines.back(), "[Overall] test success!") << c.out;
}

} // namespace
