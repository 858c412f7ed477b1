/* Tests of the transmit gate (--window, --rate) against the register
 * double: the room the window leaves from what was sent, received and
 * counted lost by the card (32-bit counters that wrap, received counts above
 * sent), the stall that gives frames up and what stays unaccounted at the
 * end, the size of --window auto, and the rate's bucket. */
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <rte_cycles.h>

#include "accel.h"
#include "config.h"
#include "ports.h"
#include "regs_double.h"
#include "rxfan.h"
#include "window.h"

namespace {

constexpr uint32_t H2C_ERROR = 0x104, C2H_ERROR = 0x10C;

class window_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(port_statistics, 0, sizeof(port_statistics));
		rxfan_cfg = rxfan_config{};
		user_bar_idx = 2;
		saved_nb_rxd = nb_rxd;
	}
	void TearDown() override
	{
		memset(port_statistics, 0, sizeof(port_statistics));
		rxfan_cfg = rxfan_config{};
		nb_rxd = saved_nb_rxd;
		rxfan_window_prepare();
		regs_double_reset(regs_double_config{});
	}

	/* The card's two error counters, which a test may move later. */
	static void card_errors(uint32_t h2c_error, uint32_t c2h_error)
	{
		h2c_err = h2c_error;
		c2h_err = c2h_error;
		regs_double_config c;
		c.script = [](uint32_t reg, double) {
			return reg == H2C_ERROR ? h2c_err.load() : reg == C2H_ERROR ? c2h_err.load() : 0u;
		};
		regs_double_reset(c);
	}

	static void start_window(uint32_t size)
	{
		rxfan_cfg.window = size;
		rxfan_window_prepare();
		rxfan_gate_start();
	}

	static void received(uint64_t n) { port_statistics[RXFAN_PORT].received[3] = n; }

	uint16_t saved_nb_rxd = 0;
	static std::atomic<uint32_t> h2c_err, c2h_err;
};
std::atomic<uint32_t> window_test::h2c_err, window_test::c2h_err;

TEST_F(window_test, room_is_the_window_less_the_frames_neither_received_nor_counted_lost)
{
	const struct {
		const char *name;
		uint32_t errors_at_start[2]; /* h2c, c2h */
		uint32_t errors_later[2];
		uint64_t sent, received;
		uint16_t want, room;
	} cases[] = {
		{"nothing sent", {0, 0}, {0, 0}, 0, 0, 8, 8},
		{"the window caps a burst", {0, 0}, {0, 0}, 0, 0, 32, 16},
		{"received frames leave the window", {0, 0}, {0, 0}, 16, 10, 32, 10},
		{"a full window", {0, 0}, {0, 0}, 16, 0, 32, 0},
		/* The card's counters are read once the window looks full. */
		{"frames the card counted lost leave it", {0, 0}, {2, 3}, 20, 4, 32, 5},
		/* Counted before the traffic: not frames of this run. */
		{"errors from before the start do not count", {7, 9}, {7, 9}, 20, 4, 32, 0},
		/* Each counter wraps past 2^32 on its own; the loss is the
		 * difference. */
		{"counters that wrap", {0xFFFFFFFEu, 0xFFFFFFFFu}, {1, 2}, 20, 4, 32, 6},
		/* The line side's frames are received too, when the tuples
		 * are not read: more received than sent is no negative
		 * number of frames in flight. */
		{"more received than sent", {0, 0}, {0, 0}, 16, 40, 32, 16},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		card_errors(c.errors_at_start[0], c.errors_at_start[1]);
		start_window(16);
		h2c_err = c.errors_later[0];
		c2h_err = c.errors_later[1];
		received(c.received);
		EXPECT_EQ(rxfan_gate_room(c.sent, c.want), c.room);
	}
}

/* With the tuples read (--verify), the window counts the test flows'
 * frames only, and the card's c2h errors count against it only beyond the
 * line-side frames that may be among them: the frames the card handed to
 * its c2h side past those it took from the host, less the foreign frames
 * received. The counters start at 5 everywhere, and 30 line-side frames
 * were received before the traffic began. */
TEST_F(window_test, only_c2h_errors_beyond_the_line_side_open_a_window_of_the_test_flows)
{
	constexpr uint32_t H2C_PACKET = 0x100, C2H_PACKET = 0x108, BASE = 5;
	static std::atomic<uint32_t> now[4]; /* h2c packet, h2c error, c2h packet, c2h error */
	const struct {
		const char *name;
		uint32_t h2c_packet, h2c_error, c2h_packet, c2h_error;
		uint64_t own, foreign;
		uint16_t room;
	} cases[] = {
		/* 20 sent and taken: 4 received, 13 in the rings, 3 lost. */
		{"no line side: every c2h error is the host's", 20, 0, 17, 3, 4, 0, 3},
		/* And 2 dropped as h2c errors before the c2h side. */
		{"h2c errors are not handed to the c2h side", 20, 2, 15, 3, 4, 0, 5},
		/* 100 line-side frames: 50 received, 50 dropped, while 16 of the
		 * host's wait in the rings. Crediting the 50 would open the
		 * whole window onto full rings. */
		{"line-side drops are not the host's", 20, 0, 70, 50, 4, 50, 0},
		/* The host's 3 lost beside 60 of the line side's. */
		{"the host's losses beyond the line side's count", 20, 0, 57, 63, 4, 40, 3},
		/* 20 line-side frames not yet received could be lost ones. */
		{"line-side frames in the rings keep the credit low", 20, 0, 77, 43, 4, 40, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		for (auto &n : now)
			n = BASE;
		regs_double_config rc;
		rc.script = [](uint32_t reg, double) {
			return reg == H2C_PACKET ? now[0].load()
			       : reg == H2C_ERROR ? now[1].load()
			       : reg == C2H_PACKET ? now[2].load()
			       : reg == C2H_ERROR ? now[3].load()
						  : 0u;
		};
		regs_double_reset(rc);
		rxfan_cfg.verify = true;
		for (auto &r : rxfan_own_received)
			r.n = 0;
		received(30);
		start_window(16);
		ASSERT_TRUE(rxfan_count_own);
		now[0] = BASE + c.h2c_packet;
		now[1] = BASE + c.h2c_error;
		now[2] = BASE + c.c2h_packet;
		now[3] = BASE + c.c2h_error;
		rxfan_own_received[3].n = c.own;
		received(30 + c.own + c.foreign);
		EXPECT_EQ(rxfan_gate_room(20, 32), c.room);
	}
}

TEST_F(window_test, auto_is_half_the_receive_ring)
{
	for (const uint16_t ring : {1024, 512, 4096}) {
		nb_rxd = ring;
		rxfan_cfg = rxfan_config{};
		rxfan_cfg.window_auto = true;
		rxfan_window_prepare();
		EXPECT_EQ(rxfan_window.size, ring / 2u) << ring;
		EXPECT_TRUE(rxfan_gate_on);
	}
	rxfan_cfg = rxfan_config{};
	rxfan_window_prepare();
	EXPECT_EQ(rxfan_window.size, 0u);
	EXPECT_FALSE(rxfan_gate_on) << "open loop and unpaced: the transmit role asks no gate";
}

/* Loops on the gate as the transmit role does, nothing ever arriving,
 * until it gives room again or `limit_s` passes; returns the seconds. */
double wait_for_room(uint64_t sent, double limit_s, uint16_t *room)
{
	const uint64_t hz = rte_get_tsc_hz(), start = rte_rdtsc();
	double s = 0;
	while ((*room = rxfan_gate_room(sent, 32)) == 0 && s < limit_s)
		s = (double)(rte_rdtsc() - start) / (double)hz;
	return s;
}

TEST_F(window_test, a_window_that_stays_full_is_given_up_after_the_stall_and_a_late_frame_is_no_loss)
{
	const double stall_s = RXFAN_WINDOW_STALL_MS / 1000.0;
	card_errors(0, 0);
	start_window(16);
	uint16_t room = 0;
	const double waited = wait_for_room(16, 5 * stall_s, &room);
	EXPECT_GE(waited, stall_s);
	EXPECT_LT(waited, 3 * stall_s) << "a card that loses frames uncounted must not hang the sender";
	EXPECT_EQ(room, 16);
	EXPECT_EQ(rxfan_window.full_waits, 1u);
	EXPECT_EQ(rxfan_window.stalls, 1u);
	EXPECT_EQ(rxfan_window.given_up, 16u);

	/* The next 16 frames go, and then arrive with 15 of the first: only
	 * the one frame that never came is unaccounted. */
	EXPECT_EQ(rxfan_gate_room(32, 32), 0);
	received(31);
	port_statistics[RXFAN_PORT].sent = 32;
	rxfan_window_finish();
	EXPECT_EQ(rxfan_window.unaccounted, 1u);
	received(32);
	rxfan_window_finish();
	EXPECT_EQ(rxfan_window.unaccounted, 0u);
}

TEST_F(window_test, frames_that_keep_arriving_hold_off_the_stall)
{
	const double stall_s = RXFAN_WINDOW_STALL_MS / 1000.0;
	card_errors(0, 0);
	start_window(16);
	std::atomic<bool> stop{false};
	/* A frame arrives every tenth of the stall, never enough to open
	 * the window, which the sender keeps full. */
	std::thread card([&] {
		for (uint64_t n = 1; !stop; n++) {
			std::this_thread::sleep_for(std::chrono::duration<double>(stall_s / 10));
			__atomic_store_n(&port_statistics[RXFAN_PORT].received[3], n, __ATOMIC_RELAXED);
		}
	});
	const uint64_t hz = rte_get_tsc_hz(), start = rte_rdtsc();
	uint64_t sent = 16;
	while ((double)(rte_rdtsc() - start) / (double)hz < 3 * stall_s)
		sent += rxfan_gate_room(sent, 1);
	stop = true;
	card.join();
	EXPECT_EQ(rxfan_window.stalls, 0u);
	EXPECT_EQ(rxfan_window.given_up, 0u);
	EXPECT_GT(rxfan_window.full_waits, 1u);
}

TEST_F(window_test, a_rate_hands_out_no_more_than_its_bucket_allows)
{
	rxfan_cfg.rate_pps = 100000;
	rxfan_window_prepare();
	ASSERT_TRUE(rxfan_gate_on);
	rxfan_gate_start();
	const uint64_t hz = rte_get_tsc_hz(), start = rte_rdtsc();
	uint64_t sent = 0;
	double s = 0;
	while (s < 0.2) {
		const uint16_t k = rxfan_gate_room(sent, 32);
		rxfan_gate_sent(k);
		sent += k;
		s = (double)(rte_rdtsc() - start) / (double)hz;
	}
	/* At most the rate over the time, and a burst besides; and frames at
	 * all. How close to the rate it comes depends on what else the
	 * machine runs, which the pacing benchmark measures. */
	EXPECT_LE(sent, (uint64_t)(100000 * s) + RXFAN_BURST_SIZE);
	EXPECT_GT(sent, 0u);
}

} // namespace
