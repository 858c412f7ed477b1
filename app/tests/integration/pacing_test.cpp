/* rxfan's pacing from the binary on the card stand-in, on two CPUs as the
 * smallest host runs it (18 lcores floating over them, the process pinned
 * there as taskset would): receive roles that sleep when idle and a closed
 * loop (--idle sleep --window auto) lose no frame of a correct card, with or
 * without line-side traffic; a card that loses frames uncounted (lose:N)
 * neither hangs the loop nor hides them; the card's link of CARDSIM_GBPS
 * caps what it takes; --rate offers what it is asked. One run per case,
 * each read through its report. */
#include <sched.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_json.h"
#include "rxfan_runner.h"

namespace {

using namespace report_json;

/* Busy time (all but idle and iowait) and total time of each CPU so far,
 * from /proc/stat. */
std::map<int, std::pair<uint64_t, uint64_t>> cpu_times()
{
	std::map<int, std::pair<uint64_t, uint64_t>> t;
	for (const std::string &line : rig::split_lines(rig::read_file("/proc/stat"))) {
		int cpu;
		unsigned long long v[8] = {};
		if (sscanf(line.c_str(), "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2],
			   &v[3], &v[4], &v[5], &v[6], &v[7]) < 5)
			continue;
		uint64_t total = 0;
		for (unsigned long long x : v)
			total += x;
		t[cpu] = {total - v[3] - v[4], total};
	}
	return t;
}

/* This process, and the run it starts, on two of its CPUs for as long as
 * the object lives: the two that were least busy over a fifth of a second,
 * since on a machine shared with other work a pair taken blindly may be
 * busy with it. CTest runs these cases alone (RUN_SERIAL), so that no other
 * run of the suite shares the two. */
class two_cpus {
public:
	two_cpus()
	{
		CPU_ZERO(&saved_);
		sched_getaffinity(0, sizeof(saved_), &saved_);
		std::vector<int> cpus = rig::allowed_cpus();
		const auto before = cpu_times();
		std::this_thread::sleep_for(std::chrono::milliseconds(200));
		const auto after = cpu_times();
		const auto busy = [&](int c) {
			if (before.count(c) == 0 || after.count(c) == 0)
				return 1.0;
			const double total = (double)(after.at(c).second - before.at(c).second);
			return total > 0 ? (double)(after.at(c).first - before.at(c).first) / total : 1.0;
		};
		std::stable_sort(cpus.begin(), cpus.end(), [&](int a, int b) { return busy(a) < busy(b); });
		cpu_set_t two;
		CPU_ZERO(&two);
		for (size_t i = 0; i < cpus.size() && i < 2; i++)
			CPU_SET(cpus[i], &two);
		sched_setaffinity(0, sizeof(two), &two);
	}
	~two_cpus() { sched_setaffinity(0, sizeof(saved_), &saved_); }
	two_cpus(const two_cpus &) = delete;
	two_cpus &operator=(const two_cpus &) = delete;

private:
	cpu_set_t saved_;
};

/* 100 Gb/s and 10 Gb/s of 1450-byte frames, with 24 bytes of preamble, gap
 * and CRC each. */
constexpr double line_pps_100g = 100e9 / ((1450 + 24) * 8);
constexpr double line_pps_10g = line_pps_100g / 10;

struct PacingCase {
	const char *name;
	std::vector<std::string> app; /* besides -p 1, --report and --drain */
	std::vector<std::pair<std::string, std::string>> env;
	std::function<void(const ordered_json &r)> expect;
};

/* What every closed loop of a correct card shows: a window that closed
 * and opened again, nothing given up, nothing left unaccounted once
 * drained. */
void expect_window_kept(const ordered_json &r)
{
	const ordered_json &w = r["window"];
	EXPECT_EQ(w["stalls"], 0) << w;
	EXPECT_EQ(w["given_up"], 0) << w;
	EXPECT_EQ(w["unaccounted"], 0) << w;
	EXPECT_GT(w["full_waits"].get<uint64_t>(), 0u) << "the window never closed: " << w;
}

const PacingCase cases[] = {
	{"CorrectCardSleepingClosedLoopLosesNothing",
	 {"--idle", "sleep", "--window", "auto"},
	 {},
	 [](const ordered_json &r) {
		 expect_window_kept(r);
		 EXPECT_EQ(r["card"]["c2h_error"], 0) << r["card"];
		 EXPECT_EQ(r["card"]["h2c_error"], 0) << r["card"];
		 EXPECT_EQ(r["window"]["size"], r["port"]["nb_rxd"].get<unsigned>() / 2);
		 EXPECT_EQ(r["drain"]["settled"], true) << r["drain"];
		 const uint64_t sent = r["software"]["sent"];
		 EXPECT_GT(sent, 0u);
		 EXPECT_EQ(sum(r["software"]["received"]), sent);
		 EXPECT_EQ(r["card"]["h2c_packet"], sent % (UINT64_C(1) << 32));
		 /* The test flow's frames all go to queue 7; the other queues'
		  * roles were asleep for some of the run. */
		 EXPECT_EQ(r["idle"]["mode"], "sleep");
		 for (unsigned q = 0; q < rig::n_queues; q++) {
			 if (q != 7) {
				 EXPECT_GT(r["idle"]["asleep_seconds"][q].get<double>(), 0.0) << q;
			 }
		 }
	 }},
	/* The line side's frames arrive on the same queues, and the card
	 * counts them; the window counts only the test flows' frames, which
	 * --verify reads the tuples of. The line side sends open loop, and
	 * its frames may overflow a ring whose role waits for a CPU. */
	{"LineSideFramesDoNotOpenTheWindow",
	 {"--idle", "sleep", "--window", "auto", "--verify", "--flows", "64"},
	 {{"CARDSIM_FLOWS", "64"}},
	 [](const ordered_json &r) {
		 expect_window_kept(r);
		 EXPECT_GT(sum(r["verify"]["foreign"]), 0u) << "no line-side frame arrived";
	 }},
	/* Every 100th frame vanishes: the window fills with frames that never
	 * come, gives them up after its stall and goes on. What stays
	 * unaccounted is what the card never took. No line side: the card's
	 * c2h errors are losses to the window whoever's frames they were, so
	 * line-side frames dropped on a busy host would stand in for the
	 * lost ones. */
	{"LostFramesAreGivenUpAndStayUnaccounted",
	 {"--idle", "sleep", "--window", "auto", "--verify", "--flows", "64"},
	 {{"CARDSIM_FAULT", "lose:100"}},
	 [](const ordered_json &r) {
		 const ordered_json &w = r["window"];
		 const uint64_t sent = r["software"]["sent"];
		 const uint64_t h2c = r["card"]["h2c_packet"];
		 ASSERT_LT(sent, UINT64_C(1) << 32);
		 EXPECT_LT(h2c, sent);
		 EXPECT_GT(w["stalls"].get<uint64_t>(), 0u) << w;
		 EXPECT_GE(w["given_up"].get<uint64_t>(), w["size"].get<uint64_t>()) << w;
		 EXPECT_EQ(w["unaccounted"].get<uint64_t>(), sent - h2c) << w;
	 }},
	/* A 10 Gb/s link takes 0.848 Mpps of 1450-byte frames at most,
	 * however fast the host offers them; the rate asked is far above. */
	{"TenGigabitLinkCapsWhatTheCardTakes",
	 {"--idle", "sleep", "--rate", "1000000000"},
	 {{"CARDSIM_GBPS", "10"}},
	 [](const ordered_json &r) {
		 const double offered = r["rate"]["offered_pps"];
		 EXPECT_LE(offered, 1.02 * line_pps_10g);
		 EXPECT_GE(offered, 0.5 * line_pps_10g);
		 EXPECT_TRUE(r["window"].is_null());
	 }},
	/* Far below what the host reaches, the rate is what it offers: never
	 * more, and less only by what the bucket of a burst could not keep
	 * while the sender waited for its CPU. */
	{"RateIsWhatItOffers",
	 {"--idle", "sleep", "--rate", "200000"},
	 {},
	 [](const ordered_json &r) {
		 const double offered = r["rate"]["offered_pps"];
		 EXPECT_EQ(r["rate"]["asked_pps"], 200000);
		 EXPECT_LE(offered, 1.01 * 200000);
		 EXPECT_GE(offered, 0.8 * 200000);
	 }},
	/* With a small window too, both hold: never above the rate, and
	 * whenever a receive role falls behind the window holds the sender
	 * back, so that nothing is lost. */
	{"RateAndWindowBothHold",
	 {"--idle", "sleep", "--rate", "200000", "--window", "64"},
	 {},
	 [](const ordered_json &r) {
		 const double offered = r["rate"]["offered_pps"];
		 EXPECT_LE(offered, 1.01 * 200000);
		 EXPECT_GT(offered, 0.0);
		 EXPECT_EQ(r["window"]["size"], 64);
		 EXPECT_EQ(r["card"]["c2h_error"], 0) << r["card"];
		 EXPECT_EQ(r["window"]["unaccounted"], 0) << r["window"];
	 }},
};

void PrintTo(const PacingCase &c, std::ostream *os)
{
	*os << c.name;
}

class Pacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(Pacing, OnTwoCpus)
{
	const PacingCase &c = GetParam();
	const two_cpus pinned;
	rig::CardRunOptions opt;
	opt.app = {"-p", "1", "--drain", "--report", report_name};
	opt.app.insert(opt.app.end(), c.app.begin(), c.app.end());
	opt.env = c.env;
	opt.tag = std::string("rxfan-pacing-") + c.name;
	opt.stop_when = rig::all_of({rig::after_rx_lines(16), rig::after_screens(2)});
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	ASSERT_TRUE(run.signal_sent);
	ASSERT_TRUE(run.exited);
	EXPECT_EQ(run.exit_code, 0);
	/* The drain's limit of a second, and the close-down: a card that
	 * loses frames holds nothing up. */
	EXPECT_LT(run.seconds - run.signal_at, 3.0);
	const ordered_json r = read_report(run);
	ASSERT_FALSE(r.is_discarded()) << rig::read_file(run.dir->file(report_name));
	expect_report_layout(r);
	if (HasFatalFailure())
		return;
	c.expect(r);
}

INSTANTIATE_TEST_SUITE_P(Pacing, Pacing, ::testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
