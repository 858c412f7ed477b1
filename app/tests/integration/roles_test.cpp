/* rxfan's roles chosen by lcore id, seen from the binary: which lcore lists
 * draw screens, transmit and drain which queues; a card that stops taking
 * frames; a receive queue nobody drains; line-side traffic drained to the
 * last frame. One run per case. */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

struct RoleCase {
	const char *name;
	std::string lcore_list; /* lcore ids, mapped onto every CPU */
	std::vector<std::pair<std::string, std::string>> env;
	unsigned port_lcore;	   /* the lcore named in "Lcore %u: RX port 0" */
	std::set<unsigned> rx;	   /* lcores that log their start line */
	bool screens;		   /* lcore 16 present */
	bool transmits;		   /* a transmit lcore present and the card takes frames */
	bool builds;		   /* "populate_pkts" printed */
	std::vector<std::string> extra_lines; /* printed once each, anywhere */
};

std::set<unsigned> range(unsigned a, unsigned b, std::set<unsigned> without = {})
{
	std::set<unsigned> s;
	for (unsigned i = a; i <= b; i++)
		if (!without.count(i))
			s.insert(i);
	return s;
}

const RoleCase cases[] = {
	{"no_statistics_lcore", "0-15,17", {}, 0, range(0, 15), false, true, true, {}},
	{"no_transmit_lcore", "0-16", {}, 0, range(0, 15), true, false, false, {}},
	{"three_lcores_above_16", "0-19", {}, 0, range(0, 15), true, true, true,
	 {"Lcore 18: not transmitting, lcore 17 is the transmit lcore\n",
	  "Lcore 19: not transmitting, lcore 17 is the transmit lcore\n"}},
	{"transmit_lcore_far_above", "0-16,40", {}, 0, range(0, 15), true, true, true, {}},
	{"no_lcore_0", "1-17", {}, 1, range(1, 15), true, true, true, {}},
	{"queue_7_not_drained", "0-6,8-17", {}, 0, range(0, 15, {7}), true, true, true, {}},
	{"card_takes_nothing", "0-17", {{"CARDSIM_H2C_STALL", "1"}}, 0, range(0, 15), true, false, true, {}},
};

void PrintTo(const RoleCase &c, std::ostream *os)
{
	*os << c.name;
}

class Roles : public ::testing::TestWithParam<RoleCase> {};

TEST_P(Roles, RunsTheRoleOfEachLcore)
{
	const RoleCase &c = GetParam();
	rig::CardRunOptions opt;
	opt.lcores = "(" + c.lcore_list + ")@(" + rig::cpu_set() + ")";
	opt.app = {"-p", "1"};
	opt.env = c.env;
	opt.env.push_back({"CARDSIM_TRACE", "trace"});
	opt.tag = std::string("rxfan-") + c.name;
	std::vector<std::function<bool(const rig::RunView &)>> stop = {
		rig::after_rx_lines((unsigned)c.rx.size(), c.screens ? 0.0 : 1.0)};
	if (c.screens)
		stop.push_back(rig::after_screens(3));
	if (c.builds)
		stop.push_back(rig::when_out_has("populate_pkts\n"));
	opt.stop_when = rig::all_of(stop);
	rig::CardRun r = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.signal_sent);
	ASSERT_TRUE(r.exited);
	EXPECT_FALSE(r.timed_out);
	EXPECT_EQ(r.exit_code, 0);

	rig::Output o = rig::cut_output(r.out, c.extra_lines);
	for (const auto &line : c.extra_lines)
		EXPECT_EQ(rig::count(r.out, line), 1u) << line;
	EXPECT_EQ(rig::match_lines(o.startup, rig::startup_lines(c.port_lcore)), "");
	EXPECT_EQ(o.populate_at.size(), c.builds ? 1u : 0u);
	EXPECT_EQ(o.signal_at.size(), 1u);
	EXPECT_EQ(o.tail, rig::closing_lines);
	EXPECT_EQ(o.problem, "");

	std::set<unsigned> logged;
	for (const std::string &line : rig::split_lines(r.err)) {
		unsigned id;
		char tail;
		if (sscanf(line.c_str(), "RXFAN: entering main loop on lcore %u%c", &id, &tail) == 1) {
			EXPECT_FALSE(logged.count(id)) << "lcore " << id << " logged twice";
			logged.insert(id);
		}
	}
	EXPECT_EQ(logged, c.rx);
	EXPECT_EQ(rig::count(r.err, "RXFAN: "), c.rx.size());

	/* The card's counters are read once per screen, and only then. */
	std::string trace = rig::read_file(r.dir->file("trace"));
	EXPECT_EQ(rxfan_test::user_bar_accesses(trace, 'W'), rig::accel_writes.size());
	EXPECT_EQ(rxfan_test::user_bar_accesses(trace, 'R'), 4 * o.screens.size());
	if (!c.screens) {
		EXPECT_TRUE(o.screens.empty());
		EXPECT_EQ(r.out.find("\x1b[2J"), std::string::npos);
	} else {
		EXPECT_GE(o.screens.size(), 3u);
	}

	for (const rig::Screen &s : o.screens) {
		for (unsigned q = 0; q < 16; q++)
			if (!c.rx.count(q)) {
				EXPECT_EQ(s.received[q], 0u) << "queue " << q << " has no lcore";
			}
		if (!c.transmits) {
			EXPECT_EQ(s.sent, 0u);
			EXPECT_EQ(s.h2c_packet, 0u);
			EXPECT_EQ(s.c2h_packet, 0u);
		}
	}
	uint64_t records = 0;
	for (int q = 0; q < 16; q++)
		records += rig::split_lines(rxfan_test::dump_log(r, q)).size();
	if (c.transmits) {
		if (!o.screens.empty()) {
			EXPECT_GT(o.screens.back().sent, 0u);
			EXPECT_GT(o.screens.back().h2c_packet, 0u);
		}
		if (c.rx.count(rig::test_flow_queue)) {
			EXPECT_GT(records, 0u) << "no frame reached the host";
		}
	} else {
		EXPECT_EQ(records, 0u);
	}
	if (c.transmits && !c.rx.count(rig::test_flow_queue) && !o.screens.empty()) {
		/* The test flow's queue's ring fills once and stays full: the card counts
		 * the rest as c2h errors. */
		const rig::Screen &s = o.screens.back();
		EXPECT_LE(s.c2h_packet, 1024u);
		EXPECT_GT(s.c2h_error, 0u);
		/* h2c is read last, after the c2h counters. */
		EXPECT_GE(s.h2c_packet, s.c2h_packet + s.c2h_error);
	}
}

INSTANTIATE_TEST_SUITE_P(LcoreLists, Roles, ::testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

/* Line-side traffic with no host transmit and every queue's lcore draining:
 * what the host counted never exceeds what the card delivered, and one
 * period later it has caught up with all of it. */
TEST(Drained, ReceivedAddsUpToTheCardsC2hPackets)
{
	rig::CardRunOptions opt;
	opt.lcores = rig::lcores_on_cpus(0, 16);
	opt.app = {"-p", "1"};
	opt.env = {{"CARDSIM_FLOWS", "64"}, {"CARDSIM_INGRESS_PPS", "1000"}};
	opt.stop_when = rig::after_screens(4);
	opt.tag = "rxfan-drained";
	rig::CardRun r = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.exited);
	EXPECT_EQ(r.exit_code, 0);
	rig::Output o = rig::cut_output(r.out);
	ASSERT_EQ(o.problem, "");
	ASSERT_GE(o.screens.size(), 4u);
	for (size_t i = 0; i < o.screens.size(); i++) {
		const rig::Screen &s = o.screens[i];
		SCOPED_TRACE("screen " + std::to_string(i + 1));
		uint64_t lines = 0;
		for (int q = 0; q < 16; q++)
			lines += s.received[q];
		/* Lines first, totals after them, the card's counters last. */
		EXPECT_LE(lines, s.total_received);
		EXPECT_LE(s.total_received, s.c2h_packet);
		if (i > 0) {
			EXPECT_GE(s.total_received, o.screens[i - 1].c2h_packet);
		}
		EXPECT_EQ(s.c2h_error, 0u);
		EXPECT_EQ(s.sent, 0u);
		EXPECT_EQ(s.h2c_packet, 0u);
	}
	EXPECT_GT(o.screens.back().c2h_packet, o.screens.front().c2h_packet);
}

} // namespace
