/* rxfan's drained close-down (--drain), from the binary on the card
 * stand-in: whichever of the statistics and transmit lcores runs watches the
 * card, the report says how long the drain took and whether the card
 * settled, and after a settled drain the card delivered exactly what the
 * host received; without either lcore nobody watches, and rxfan says so.
 * A slow card, with frames in flight (CARDSIM_LATENCY_US), shows them in
 * the counters read without --drain, and settles with it. One run per
 * case. */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_json.h"
#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

using namespace report_json;

const std::string no_watcher =
	"No lcore 16 or above to watch the card: the close-down does not wait for it\n";

struct DrainCase {
	const char *name;
	std::string lcore_list; /* lcore ids, mapped onto every CPU */
	bool screens;		/* lcore 16 present */
	bool transmits;		/* an lcore above 16 present */
	std::vector<std::string> extra_lines;
};

const DrainCase cases[] = {
	{"AllLcoresTheStatisticsLcoreWatches", "0-17", true, true, {}},
	{"NoStatisticsLcoreTheTransmitLcoreWatches", "0-15,17", false, true, {}},
	{"NoTransmitLcoreNothingToWaitFor", "0-16", true, false, {}},
	{"NeitherNobodyWatches", "0-15", false, false, {no_watcher}},
};

void PrintTo(const DrainCase &c, std::ostream *os)
{
	*os << c.name;
}

class Drain : public ::testing::TestWithParam<DrainCase> {};

TEST_P(Drain, WaitsForTheCardAndReportsIt)
{
	const DrainCase &c = GetParam();
	const bool watched = c.screens || c.transmits;
	rig::CardRunOptions opt;
	opt.lcores = "(" + c.lcore_list + ")@(" + rig::cpu_set() + ")";
	opt.app = {"-p", "1", "--flows", "16", "--drain", "--report", report_name};
	opt.tag = std::string("rxfan-drain-") + c.name;
	std::vector<rig::StopWhen> stop = {rig::after_rx_lines(16, c.screens ? 0.0 : 1.0)};
	if (c.screens)
		stop.push_back(c.transmits ? received_on(all_queues(), 100) : rig::after_screens(2));
	if (c.transmits)
		stop.push_back(rig::when_out_has("populate_pkts\n"));
	opt.stop_when = rig::all_of(stop);
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	ASSERT_TRUE(run.signal_sent);
	ASSERT_TRUE(run.exited);
	EXPECT_EQ(run.exit_code, 0);

	/* The output is a run's like any other, but for the line of a run
	 * that nobody watches. */
	rig::Output o = rig::cut_output(run.out, c.extra_lines);
	for (const auto &line : c.extra_lines)
		EXPECT_EQ(rig::count(run.out, line), 1u) << line;
	EXPECT_EQ(rig::match_lines(o.startup, rig::startup_lines(0)), "");
	EXPECT_EQ(o.tail, rig::closing_lines);

	const ordered_json r = read_report(run);
	ASSERT_FALSE(r.is_discarded()) << rig::read_file(run.dir->file(report_name));
	expect_report_layout(r);
	if (HasFatalFailure())
		return;
	const ordered_json &drain = r["drain"];
	ASSERT_TRUE(drain.is_object()) << drain;
	EXPECT_EQ(drain["settled"], watched) << drain;
	if (watched) {
		/* At least the 20 ms the counters must stand still, within
		 * the limit of 1 s. */
		EXPECT_GE(drain["seconds"].get<double>(), 0.02);
		EXPECT_LT(drain["seconds"].get<double>(), 1.0);
	} else {
		EXPECT_EQ(drain["seconds"].get<double>(), 0.0);
	}

	const uint64_t sent = r["software"]["sent"];
	uint64_t received = 0;
	for (const auto &n : r["software"]["received"])
		received += n.get<uint64_t>();
	EXPECT_EQ(sent > 0, c.transmits);
	EXPECT_EQ(r["card"]["h2c_packet"].get<uint64_t>(), sent % (UINT64_C(1) << 32));
	EXPECT_EQ(r["card"]["h2c_error"], 0);
	/* Nothing is left in the rings after a settled drain. */
	if (watched) {
		EXPECT_EQ(r["card"]["c2h_packet"].get<uint64_t>(), received);
	}
}

INSTANTIATE_TEST_SUITE_P(CloseDown, Drain, ::testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

struct SlowCardCase {
	const char *name;
	unsigned latency_us;
	bool drain;
	bool in_flight_at_end; /* the counters read at the end miss frames */
};

/* Between the transmit role's last frame and the report's read of the
 * counters rxfan waits for every role to end, which on a machine with more
 * lcores than CPUs often takes a scheduler tick (4 ms here) or more: a card
 * whose frames are 2 ms in flight has mostly landed them by then. A loaded
 * machine can also hold the transmit lcore off its CPU for 60 ms or more
 * just before its last burst, after which 50 ms ones have landed too. 200 ms
 * leaves frames in flight at the read whatever the machine, and is still
 * well inside the drain's limit; the drain waits for them as for 2 ms
 * ones. */
const SlowCardCase slow_cases[] = {
	{"CorrectCardWithoutDrain", 0, false, false},
	{"CorrectCardDrained", 0, true, false},
	{"Card2msInFlightDrainedSettles", 2000, true, false},
	{"Card200msInFlightWithoutDrainHasFramesInFlight", 200000, false, true},
	{"Card200msInFlightDrainedSettles", 200000, true, false},
};

void PrintTo(const SlowCardCase &c, std::ostream *os)
{
	*os << c.name;
}

class SlowCard : public ::testing::TestWithParam<SlowCardCase> {};

TEST_P(SlowCard, CountersHoldEveryFrameTakenOnlyOnceTheCardSettled)
{
	const SlowCardCase &c = GetParam();
	rig::CardRunOptions opt;
	opt.app = {"-p", "1", "--flows", "16", "--report", report_name};
	if (c.drain)
		opt.app.push_back("--drain");
	opt.env = {{"CARDSIM_LATENCY_US", std::to_string(c.latency_us)}};
	opt.tag = std::string("rxfan-slow-card-") + c.name;
	opt.stop_when = rig::all_of({rig::after_rx_lines(16), received_on(all_queues(), 100),
				     rig::when_out_has("populate_pkts\n")});
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	ASSERT_TRUE(run.signal_sent);
	ASSERT_TRUE(run.exited);
	EXPECT_EQ(run.exit_code, 0);
	const ordered_json r = read_report(run);
	ASSERT_FALSE(r.is_discarded()) << rig::read_file(run.dir->file(report_name));
	expect_report_layout(r);
	if (HasFatalFailure())
		return;

	const uint64_t sent = r["software"]["sent"];
	uint64_t received = 0;
	for (const auto &n : r["software"]["received"])
		received += n.get<uint64_t>();
	const ordered_json &card = r["card"];
	const uint64_t h2c_packet = card["h2c_packet"], h2c_error = card["h2c_error"];
	const uint64_t c2h_packet = card["c2h_packet"], c2h_error = card["c2h_error"];
	/* The card counts what it takes at once, latency or not. */
	EXPECT_GT(sent, 0u);
	EXPECT_EQ(h2c_packet, sent % (UINT64_C(1) << 32));
	EXPECT_EQ(h2c_error, 0u);
	const uint64_t took = h2c_packet - h2c_error;
	if (c.in_flight_at_end) {
		EXPECT_LT(c2h_packet + c2h_error, took) << "no frame was in flight";
	} else {
		EXPECT_EQ(c2h_packet + c2h_error, took);
	}
	if (c.drain) {
		EXPECT_EQ(r["drain"]["settled"], true) << r["drain"];
		EXPECT_EQ(c2h_packet, received);
	} else {
		EXPECT_TRUE(r["drain"].is_null()) << r["drain"];
		EXPECT_LE(received, c2h_packet);
	}
}

INSTANTIATE_TEST_SUITE_P(CloseDown, SlowCard, ::testing::ValuesIn(slow_cases),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
