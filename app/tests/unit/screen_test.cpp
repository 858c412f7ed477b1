/* Tests of the statistics screen and its loop: the exact layout for known
 * counters, the order of the card's counter reads, and the period. */
#include <string.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rte_cycles.h>

#include "accel.h"
#include "config.h"
#include "ports.h"
#include "quit.h"
#include "regs_double.h"
#include "rxfan.h"
#include "stats.h"
#include "test_util.h"

namespace {

class screen_test : public ::testing::Test {
protected:
	void SetUp() override { clear(); }
	void TearDown() override
	{
		clear();
		rxfan_cfg = saved_cfg;
		user_bar_idx = saved_user_bar;
	}

	static void clear()
	{
		memset(port_statistics, 0, sizeof(port_statistics));
		force_quit = false;
	}

	const struct rxfan_config saved_cfg = rxfan_cfg;
	const int32_t saved_user_bar = user_bar_idx;
};

TEST_F(screen_test, exact_layout_for_known_counters)
{
	rxfan_cfg.enabled_port_mask = 0x1;
	user_bar_idx = 5;
	port_statistics[0].sent = 3072;
	for (int q = 0; q < 16; q++)
		port_statistics[0].received[q] = (uint64_t)q * 1001;
	port_statistics[0].received[15] = 999999999; /* fills its 9 digits */
	port_statistics[0].dropped = 0;
	/* A port whose bit is clear is neither shown nor counted. */
	port_statistics[1].sent = 77;
	port_statistics[1].received[0] = 77;

	regs_double_config card;
	card.counters[0] = 0xFFFFFFFF; /* h2c packet */
	card.counters[1] = 7;          /* h2c error */
	card.counters[2] = 123456;     /* c2h packet */
	card.counters[3] = 0x80000000; /* c2h error */
	regs_double_reset(card);

	stdout_capture out;
	draw_stats_screen();
	const std::string screen = out.take();

	const std::string expected =
		"\x1b[2J\x1b[1;1H"
		"\nPort statistics ===================================="
		"\nStatistics for port 0 ------------------------------"
		"\nPackets sent (queue  0):          3072"
		"\nPackets received (queue  0):         0"
		"\nPackets received (queue  1):      1001"
		"\nPackets received (queue  2):      2002"
		"\nPackets received (queue  3):      3003"
		"\nPackets received (queue  4):      4004"
		"\nPackets received (queue  5):      5005"
		"\nPackets received (queue  6):      6006"
		"\nPackets received (queue  7):      7007"
		"\nPackets received (queue  8):      8008"
		"\nPackets received (queue  9):      9009"
		"\nPackets received (queue 10):     10010"
		"\nPackets received (queue 11):     11011"
		"\nPackets received (queue 12):     12012"
		"\nPackets received (queue 13):     13013"
		"\nPackets received (queue 14):     14014"
		"\nPackets received (queue 15): 999999999"
		"\nPackets dropped:                     0"
		"\nAggregate statistics ==============================="
		"\nTotal packets sent:               3072"
		"\nTotal packets received:     1000105104"
		"\nTotal packets dropped:               0"
		"\nHardware h2c packet:        4294967295"
		"\nHardware h2c error:                  7"
		"\nHardware c2h packet:            123456"
		"\nHardware c2h error:         2147483648"
		"\n====================================================\n";
	EXPECT_EQ(screen, expected);

	/* Every counter line ends its number in column 38. */
	std::istringstream lines(screen.substr(strlen("\x1b[2J\x1b[1;1H")));
	std::string line;
	unsigned int number_lines = 0;
	while (std::getline(lines, line)) {
		if (line.empty() || line.find(':') == std::string::npos)
			continue;
		number_lines++;
		EXPECT_EQ(line.size(), 38u) << line;
	}
	EXPECT_EQ(number_lines, 25u);

	/* One counter read per screen, c2h error first, all on the user BAR
	 * of the card of port 0. */
	const std::vector<reg_access> trace = regs_double_trace();
	const uint32_t order[] = {0x10C, 0x108, 0x104, 0x100};
	ASSERT_EQ(trace.size(), 4u);
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(trace[i].kind, 'R');
		EXPECT_EQ(trace[i].reg, order[i]);
		EXPECT_EQ(trace[i].bar, 5u);
		EXPECT_EQ(trace[i].dev, regs_double_dev0());
	}
}

TEST_F(screen_test, port_blocks_follow_the_mask_bits)
{
	struct mask_case {
		uint32_t mask;
		std::vector<unsigned int> ports;
	};
	const mask_case cases[] = {
		{0x0, {}},
		{0x1, {0}},
		{0x80000004, {2, 31}},
	};
	for (unsigned int p = 0; p < 32; p++)
		port_statistics[p].sent = 1;
	for (const mask_case &c : cases) {
		rxfan_cfg.enabled_port_mask = c.mask;
		regs_double_reset({});
		stdout_capture out;
		draw_stats_screen();
		const std::string screen = out.take();
		std::string headings;
		for (unsigned int p : c.ports)
			headings += "\nStatistics for port " + std::to_string(p) +
				    " ------------------------------";
		size_t shown = 0;
		for (size_t at = screen.find("\nStatistics for port");
		     at != std::string::npos;
		     at = screen.find("\nStatistics for port", at + 1))
			shown++;
		EXPECT_EQ(shown, c.ports.size()) << std::hex << c.mask;
		for (unsigned int p : c.ports)
			EXPECT_NE(screen.find("\nStatistics for port " +
					      std::to_string(p) + " -"),
				  std::string::npos);
		const std::string total = std::to_string(c.ports.size());
		EXPECT_NE(screen.find("\nTotal packets sent: " +
				      std::string(18 - total.size(), ' ') + total +
				      "\n"),
			  std::string::npos)
			<< screen;
	}
}

TEST(stats_step_test, frequency_rounds_up_to_whole_cycles_per_microsecond)
{
	const struct {
		uint64_t hz;
		uint64_t step;
	} cases[] = {
		{2500000000ull, 250000},
		{2500000001ull, 250100},
		{2500999999ull, 250100},
		{1000000ull, 100},
		{1ull, 100},
		{0ull, 0},
	};
	for (const auto &c : cases)
		EXPECT_EQ(stats_step_cycles(c.hz), c.step) << c.hz;
}

/* Runs stats_loop on a thread of its own until stop() returns true or the
 * deadline passes; returns how long it ran in TSC cycles. */
template <typename Stop>
uint64_t run_stats_loop(Stop stop, std::chrono::milliseconds deadline)
{
	const uint64_t start = rte_rdtsc();
	std::thread role(stats_loop);
	const auto until = std::chrono::steady_clock::now() + deadline;
	while (!stop() && std::chrono::steady_clock::now() < until)
		std::this_thread::sleep_for(std::chrono::milliseconds(2));
	force_quit = true;
	role.join();
	return rte_rdtsc() - start;
}

TEST_F(screen_test, period_zero_draws_nothing_and_still_quits)
{
	rxfan_cfg.enabled_port_mask = 0x1;
	rxfan_cfg.timer_period = 0;
	regs_double_reset({});
	stdout_capture out;
	run_stats_loop([] { return false; }, std::chrono::milliseconds(100));
	EXPECT_EQ(out.take(), "");
	EXPECT_TRUE(regs_double_trace().empty());
}

/* The loop's first turn counts the whole counter reading toward the period,
 * so the first screen comes at once where the counter is already past one
 * period, and otherwise once the counter reaches the period. Both periods
 * are set from the counter's reading at the start, so that neither case
 * depends on how long the host has been up. */
TEST_F(screen_test, first_screen_comes_once_the_counter_has_passed_one_period)
{
	const struct {
		const char *name;
		bool at_once;
	} cases[] = {
		{"counter already past the period: at once", true},
		{"counter below the period: waits for it", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		clear();
		rxfan_cfg.enabled_port_mask = 0x1;
		const uint64_t start = rte_rdtsc();
		/* Half the reading, or the reading plus a fifth of a second. */
		rxfan_cfg.timer_period = c.at_once ? start / 2 : start + rte_get_tsc_hz() / 5;
		regs_double_reset({});
		stdout_capture out;
		run_stats_loop([] { return regs_double_reads(0x10C) >= 1; },
			       std::chrono::seconds(20));
		const std::string screen = out.take();
		const std::vector<reg_access> trace = regs_double_trace();
		ASSERT_EQ(trace.size(), 4u) << "one screen, four counter reads";
		EXPECT_EQ(screen.rfind("\x1b[2J\x1b[1;1H", 0), 0u);
		EXPECT_EQ(screen.find("\x1b[2J", 1), std::string::npos);
		if (c.at_once) {
			EXPECT_LT(trace[0].tsc - start, rxfan_cfg.timer_period);
		} else {
			EXPECT_GE(trace[0].tsc, rxfan_cfg.timer_period);
		}
	}
}

TEST_F(screen_test, screens_are_at_least_one_period_apart)
{
	rxfan_cfg.enabled_port_mask = 0x1;
	rxfan_cfg.timer_period = rte_get_tsc_hz() / 20; /* 50 ms */
	regs_double_reset({});
	stdout_capture out;
	const uint64_t ran = run_stats_loop(
		[] { return regs_double_reads(0x10C) >= 4; },
		std::chrono::seconds(20));
	out.take();
	const unsigned int screens = regs_double_reads(0x10C);
	EXPECT_GE(screens, 4u);
	/* Each screen after the first needs a full period since the counter
	 * reading before the one before it. */
	EXPECT_LE(screens, 1 + ran / rxfan_cfg.timer_period);
}

} // namespace
