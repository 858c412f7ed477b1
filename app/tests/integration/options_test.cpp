/* rxfan's command line, accepted cases: each run comes up, draws what its
 * period asks for and ends cleanly on SIGINT; and two start-ups that end at
 * the packet pool: the run without -p, and a run with too little memory. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

struct Accepted {
	const char *name;
	std::vector<std::string> app;
	int max_screens; /* -1: no bound */
	int min_screens;
};

const Accepted accepted[] = {
	{"p_1", {"-p", "1"}, -1, 1},
	{"p_0x1", {"-p", "0x1"}, -1, 1},
	{"q_1", {"-p", "1", "-q", "1"}, -1, 1},
	{"q_15", {"-p", "1", "-q", "15"}, -1, 1},
	{"T_0_draws_nothing", {"-p", "1", "-T", "0"}, 0, 0},
	/* The first screen comes at once only when the time-stamp counter
	 * already exceeds a day's cycles; no second one within the run. */
	{"T_86399", {"-p", "1", "-T", "86399"}, 1, 0},
	{"low_32_bits_one", {"-p", "0x100000001"}, -1, 1},
};

void PrintTo(const Accepted &c, std::ostream *os)
{
	*os << c.name;
}

class AcceptedOptions : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedOptions, RunAndStopOnSigint)
{
	const Accepted &c = GetParam();
	rig::CardRunOptions opt;
	opt.app = c.app;
	opt.tag = std::string("rxfan-") + c.name;
	std::vector<std::function<bool(const rig::RunView &)>> stop = {
		rig::after_rx_lines(16, 0.5), rig::when_out_has("populate_pkts\n")};
	if (c.min_screens > 0)
		stop.push_back(rig::after_screens((unsigned)c.min_screens));
	opt.stop_when = rig::all_of(stop);
	rig::CardRun r = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.exited);
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_TRUE(r.signal_sent);

	rig::Output o = rig::cut_output(r.out);
	EXPECT_EQ(rig::match_lines(o.startup, rig::startup_lines(0)), "");
	EXPECT_EQ(o.problem, "");
	EXPECT_EQ(o.signal_at.size(), 1u);
	EXPECT_EQ(o.populate_at.size(), 1u);
	EXPECT_EQ(o.tail, rig::closing_lines);
	EXPECT_GE((int)o.screens.size(), c.min_screens);
	if (c.max_screens >= 0) {
		EXPECT_LE((int)o.screens.size(), c.max_screens);
	}
	if (c.max_screens == 0) {
		EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos);
	}
}

INSTANTIATE_TEST_SUITE_P(CommandLine, AcceptedOptions, ::testing::ValuesIn(accepted),
			 [](const auto &info) { return std::string(info.param.name); });

/* Start-ups that end with status 1 after the pool step: without -p, which
 * makes the pool and skips the port before it gives up; and with too little
 * memory for the pool (262144 buffers do not fit in 1 GB). */
struct EndsAtThePool {
	const char *name;
	const char *mem;
	std::vector<std::string> app;
	std::string out;
	std::string cause;
};

const EndsAtThePool ends_at_the_pool[] = {
	{"NoPortmaskSkipsThePortAfterMakingThePool", "2048", {},
	 "MAC updating enabled\nSkipping disabled port 0\n",
	 "All available ports are disabled. Please set portmask.\n"},
	{"TooLittleMemoryForThePool", "1024", {"-p", "1"},
	 "MAC updating enabled\nNotice: odd number of ports in portmask.\nLcore 0: RX port 0\n",
	 "Cannot init mbuf pool\n"},
};

void PrintTo(const EndsAtThePool &c, std::ostream *os)
{
	*os << c.name;
}

class StartupEnds : public ::testing::TestWithParam<EndsAtThePool> {};

TEST_P(StartupEnds, WithItsLinesAndMessage)
{
	const EndsAtThePool &c = GetParam();
	rig::CardRunOptions opt;
	opt.eal = rig::card_eal(rig::lcores_on_cpus(0, 17), c.mem);
	opt.app = c.app;
	opt.tag = std::string("rxfan-") + c.name;
	rig::CardRun r = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.exited);
	EXPECT_EQ(r.exit_code, 1);
	EXPECT_EQ(r.out, c.out);
	EXPECT_THAT(r.err, ::testing::EndsWith(rig::rte_exit_text(c.cause)));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, StartupEnds, ::testing::ValuesIn(ends_at_the_pool),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
