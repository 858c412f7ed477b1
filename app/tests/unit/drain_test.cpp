/* Tests of the drained close-down's watch, with the register double's
 * counters following a script of time: a card that has settled, counters
 * that move for a while or never stop, an h2c count that lags, stops short
 * or wraps, received counts that move, frames still in flight while the
 * counters stand still, frames delivered that the host has not received, the
 * wait for the transmit role's last pass, and receive roles that must see
 * their queues empty. */
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <rte_cycles.h>

#include "drain.h"
#include "ports.h"
#include "regs_double.h"
#include "rxfan.h"
#include "test_util.h"

namespace {

constexpr uint32_t H2C_PACKET = 0x100, H2C_ERROR = 0x104, C2H_PACKET = 0x108, C2H_ERROR = 0x10C;
constexpr double LIMIT_S = RXFAN_DRAIN_LIMIT_MS / 1000.0;
constexpr double STILL_S = RXFAN_DRAIN_STILL_MS / 1000.0;

using card_script = std::function<uint32_t(uint32_t reg, double s)>;

/* h2c packets and c2h packets fixed, nothing else counted. */
card_script settled_card(uint32_t h2c, uint32_t c2h)
{
	return [h2c, c2h](uint32_t reg, double) {
		return reg == H2C_PACKET ? h2c : reg == C2H_PACKET ? c2h : 0;
	};
}

/* Counter reg counts a frame a microsecond until `for_s`, then stands still;
 * the others as settled_card(h2c, 5000). */
card_script moving(uint32_t reg_moving, double for_s, uint32_t h2c = 5000)
{
	return [=](uint32_t reg, double s) {
		if (reg == reg_moving)
			return (uint32_t)(std::min(s, for_s) * 1e6);
		return settled_card(h2c, 5000)(reg, s);
	};
}

/* h2c packets fixed; c2h packets `before` until `at_s`, then `after`: the
 * frames between are in flight all that time, the counters still. */
card_script landing_late(uint32_t h2c, uint32_t before, uint32_t after, double at_s)
{
	return [=](uint32_t reg, double s) {
		return settled_card(h2c, s < at_s ? before : after)(reg, s);
	};
}

class drain_test : public ::testing::Test {
protected:
	void SetUp() override { memset(port_statistics, 0, sizeof(port_statistics)); }
	void TearDown() override
	{
		memset(port_statistics, 0, sizeof(port_statistics));
		regs_double_reset(regs_double_config{});
	}

	static void card(const card_script &script)
	{
		regs_double_config c;
		c.script = script;
		regs_double_reset(c);
	}
};

TEST_F(drain_test, ends_when_the_card_has_settled_or_after_the_limit)
{
	const uint64_t wrap = UINT64_C(1) << 32;
	const struct {
		const char *name;
		uint64_t sent;
		card_script card;
		uint64_t received;	 /* what the host received in the end */
		double received_moves_s; /* a receive role counts for this long first */
		bool settled;
		double at_least_s;
	} cases[] = {
		{"a card that has settled", 5000, settled_card(5000, 5000), 5000, 0, true, STILL_S},
		{"nothing sent", 0, settled_card(0, 0), 0, 0, true, STILL_S},
		{"h2c lags, then reaches sent",
		 5000, [](uint32_t reg, double s) { return reg == H2C_PACKET && s < 0.1 ? 4990u : settled_card(5000, 5000)(reg, s); },
		 5000, 0, true, 0.1},
		{"c2h packets move for 200 ms", 5000, moving(C2H_PACKET, 0.2), 200000, 0, true, 0.2},
		{"c2h errors move for 200 ms", 5000, moving(C2H_ERROR, 0.2), 5000, 0, true, 0.2},
		{"received moves for 200 ms", 5000, settled_card(5000, 5000), 5000, 0.2, true, 0.2},
		/* The 32-bit counters compare with the low 32 bits of sent
		 * and of received. */
		{"sent past 2^32", wrap + 5000, settled_card(5000, 5000), wrap + 5000, 0, true, STILL_S},
		{"sent 2^32", wrap, settled_card(0, 0), wrap, 0, true, STILL_S},
		{"c2h never stands still", 5000, moving(C2H_PACKET, 1e9), 0, 0, false, LIMIT_S},
		{"h2c stops short of sent", 5000, settled_card(4999, 4999), 4999, 0, false, LIMIT_S},
		{"h2c above sent", 5000, settled_card(5001, 5000), 5000, 0, false, LIMIT_S},
		/* The host paused before its last frames, longer than the
		 * still time, and the card holds them for longer still. */
		{"frames in flight while the counters stand still", 5000,
		 landing_late(5000, 4520, 5000, 0.1), 5000, 0, true, 0.1},
		{"frames in flight until the limit", 5000, settled_card(5000, 4520), 4520, 0, false, LIMIT_S},
		{"frames dropped as c2h errors are accounted for", 5000,
		 [](uint32_t reg, double s) { return reg == C2H_ERROR ? 480u : settled_card(5000, 4520)(reg, s); },
		 4520, 0, true, STILL_S},
		{"frames without a tuple are dropped at once", 5000,
		 [](uint32_t reg, double s) { return reg == H2C_ERROR ? 480u : settled_card(5000, 4520)(reg, s); },
		 4520, 0, true, STILL_S},
		/* Line-side frames are counted delivered and received. */
		{"line-side frames on top of the host's", 5000, settled_card(5000, 5300), 5300, 0, true, STILL_S},
		/* The card took 2^32 - 16 frames and delivered 32 more, so
		 * its c2h count wrapped and its h2c count has not. */
		{"line-side frames past the counters' wrap", wrap - 16, settled_card((uint32_t)(wrap - 16), 16),
		 wrap + 16, 0, true, STILL_S},
		{"frames delivered but left in the rings", 5000, settled_card(5000, 5000), 4790, 0, false, LIMIT_S},
		{"received above delivered", 5000, settled_card(5000, 5000), 5001, 0, false, LIMIT_S},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		port_statistics[0].sent = c.sent;
		port_statistics[0].received[5] = c.received_moves_s > 0 ? 0 : c.received;
		rxfan_drain_begin(0, false);
		card(c.card);
		std::atomic<bool> stop{false};
		std::thread receiver([&] {
			const auto until = std::chrono::steady_clock::now() +
					   std::chrono::duration<double>(c.received_moves_s);
			while (!stop && std::chrono::steady_clock::now() < until) {
				__atomic_store_n(&port_statistics[0].received[5],
						 port_statistics[0].received[5] + 1, __ATOMIC_RELAXED);
				std::this_thread::sleep_for(std::chrono::microseconds(100));
			}
			if (c.received_moves_s > 0)
				__atomic_store_n(&port_statistics[0].received[5], c.received,
						 __ATOMIC_RELAXED);
		});
		rxfan_drain_watch();
		stop = true;
		receiver.join();
		EXPECT_TRUE(rxfan_drain_is_over());
		EXPECT_EQ(rxfan_drain.settled, c.settled);
		/* The drain times itself by the TSC, the script by the steady
		 * clock: the TSC rate DPDK measured at start-up may be off by a
		 * few parts in 10^4. */
		EXPECT_GE(rxfan_drain.seconds, c.at_least_s * 0.995);
		/* A settled card ends the drain before the limit; an unsettled
		 * one ends it at the limit, not much later. */
		EXPECT_LT(rxfan_drain.seconds, c.settled ? LIMIT_S : 2 * LIMIT_S);
	}
}

/* The clock starts at the transmit role's last pass: a watch that has to
 * wait for it neither ends before it nor counts the wait. */
TEST_F(drain_test, waits_for_the_transmit_roles_last_pass)
{
	rxfan_drain_begin(0, true);
	card(settled_card(0, 0));
	std::thread watcher(rxfan_drain_watch);
	std::this_thread::sleep_for(std::chrono::milliseconds(300));
	EXPECT_FALSE(rxfan_drain_is_over());
	rxfan_drain_sending_over();
	watcher.join();
	EXPECT_TRUE(rxfan_drain_is_over());
	EXPECT_TRUE(rxfan_drain.settled);
	EXPECT_LT(rxfan_drain.seconds, 0.3);
}

/* Still counters prove nothing about a ring whose receive role has not
 * polled since: every draining queue must be seen empty, twice, as the
 * first empty poll may have begun before the last frame landed. The test
 * EAL enables lcores 0 to 18, so all 16 queues drain, lcore 16 watches and
 * lcore 17 sends. */
TEST_F(drain_test, every_receive_role_must_see_its_queue_empty)
{
	const struct {
		const char *name;
		uint32_t polled;      /* queues whose role polls empty */
		uint32_t polled_once; /* queues whose role polls empty once, 100 ms in */
		bool settled;
	} cases[] = {
		{"every queue polled empty", 0xFFFF, 0, true},
		{"queue 5 never polled", 0xFFFF & ~(1u << 5), 0, false},
		{"queue 5 polled empty once", 0xFFFF & ~(1u << 5), 1u << 5, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rxfan_drain_prepare(TEST_TX_LCORE);
		card(settled_card(0, 0));
		std::atomic<bool> stop{false};
		std::thread receivers([&] {
			const auto once_at = std::chrono::steady_clock::now() +
					     std::chrono::milliseconds(100);
			uint32_t once = c.polled_once;
			while (!stop && !rxfan_drain_is_over()) {
				if (once != 0 && std::chrono::steady_clock::now() >= once_at) {
					for (uint16_t q = 0; q < RXFAN_NB_RX_QUEUES; q++)
						if ((once >> q & 1) != 0)
							rxfan_drain_empty_poll(q);
					once = 0;
				}
				for (uint16_t q = 0; q < RXFAN_NB_RX_QUEUES; q++)
					if ((c.polled >> q & 1) != 0)
						rxfan_drain_empty_poll(q);
				std::this_thread::sleep_for(std::chrono::microseconds(200));
			}
		});
		/* Only the transmit lcore's end and then the watcher's count. */
		rxfan_drain_role_done(3);
		EXPECT_FALSE(rxfan_drain_is_over());
		rxfan_drain_role_done(TEST_TX_LCORE);
		EXPECT_FALSE(rxfan_drain_is_over());
		rxfan_drain_role_done(RXFAN_STATS_LCORE);
		stop = true;
		receivers.join();
		EXPECT_TRUE(rxfan_drain_is_over());
		EXPECT_EQ(rxfan_drain.settled, c.settled);
		if (!c.settled) {
			EXPECT_GE(rxfan_drain.seconds, LIMIT_S);
		}
	}
}

} // namespace
