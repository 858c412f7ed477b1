/* Tests of the receive and transmit roles on the test EAL's null port 0, with
 * a transmit callback standing in for a card that takes all, some or none of
 * each burst, refuses now and then or pauses before each burst, and a
 * receive callback that hands packets to queue 3. */
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rte_cycles.h>
#include <rte_ethdev.h>
#include <rte_launch.h>
#include <rte_lcore.h>
#include <rte_log.h>
#include <rte_mbuf.h>

#include "config.h"
#include "drain.h"
#include "frames.h"
#include "ports.h"
#include "quit.h"
#include "regs_double.h"
#include "roles.h"
#include "rxfan.h"
#include "test_util.h"

namespace {

constexpr unsigned int POOL_SIZE = TEST_POOL_SIZE;
constexpr unsigned int RX_LCORE = 3;

/* How the stand-in for the driver answers a burst: it takes all of it,
 * seven frames, nothing, everything up to stop_at and then nothing, every
 * other burst, everything but a run of refusals right after the stop, or,
 * after the stop, each burst only after refusing for pause_cycles. */
enum class take { all, seven, none, until_stop_at, every_other, refusals_after_quit, pauses_after_quit };

/* Refused bursts in a row after the stop, for take::refusals_after_quit:
 * a ring full for a moment, far shorter than a stall. */
constexpr uint64_t REFUSALS_AFTER_QUIT = 100;

/* What the transmit callback saw. Written on the transmit lcore only; read
 * by the test after that lcore has finished, or as atomics while it runs. */
struct tx_probe {
	std::atomic<take> mode{take::all};
	std::atomic<uint64_t> bursts{0};
	std::atomic<uint64_t> accepted{0};
	std::atomic<uint64_t> stop_at{0};
	/* The callback itself raises the quit flag once this many frames are
	 * accepted (0: it does not), so that the stop lands inside a pass. */
	std::atomic<uint64_t> quit_at{0};
	std::atomic<uint64_t> refused_after_quit{0};
	/* take::pauses_after_quit: the length of each pause, when the one
	 * under way ends, and the times of the first refusal and of the last
	 * burst accepted after the stop. */
	std::atomic<uint64_t> pause_cycles{0};
	std::atomic<uint64_t> pause_until{0};
	std::atomic<uint64_t> first_refused_tsc{0};
	std::atomic<uint64_t> last_accepted_tsc{0};
	std::atomic<bool> frame_in_pool{false};
	std::atomic<bool> missing_reference{false};
	std::vector<uint16_t> first_sizes;
};

tx_probe probe;
struct rte_mempool *roles_pool;

uint16_t probe_tx(uint16_t, uint16_t, struct rte_mbuf **pkts, uint16_t nb,
		  void *)
{
	/* While the role holds its 1024 frames, none of them may be back in
	 * the pool, and each offered frame carries the role's reference and
	 * the driver's. */
	if (rte_mempool_avail_count(roles_pool) > POOL_SIZE - RXFAN_NB_TX_PKTS)
		probe.frame_in_pool = true;
	for (uint16_t i = 0; i < nb; i++)
		if (rte_mbuf_refcnt_read(pkts[i]) < 2)
			probe.missing_reference = true;
	if (probe.first_sizes.size() < 400)
		probe.first_sizes.push_back(nb);
	const uint64_t burst = probe.bursts++;
	uint16_t k = nb;
	switch (probe.mode.load()) {
	case take::all:
		break;
	case take::seven:
		k = std::min<uint16_t>(nb, 7);
		break;
	case take::none:
		k = 0;
		break;
	case take::until_stop_at:
		k = (uint16_t)std::min<uint64_t>(nb, probe.stop_at - probe.accepted);
		break;
	case take::every_other:
		k = burst % 2 == 0 ? nb : 0;
		break;
	case take::refusals_after_quit:
		if (force_quit && probe.refused_after_quit < REFUSALS_AFTER_QUIT)
			k = 0;
		break;
	case take::pauses_after_quit:
		if (force_quit) {
			const uint64_t now = rte_rdtsc();
			if (probe.pause_until == 0) {
				probe.pause_until = now + probe.pause_cycles;
				probe.first_refused_tsc = now;
			}
			if (now < probe.pause_until) {
				k = 0;
			} else {
				probe.pause_until = now + probe.pause_cycles;
				probe.last_accepted_tsc = now;
			}
		}
		break;
	}
	if (force_quit && k == 0)
		probe.refused_after_quit++;
	probe.accepted += k;
	if (probe.quit_at != 0 && probe.accepted >= probe.quit_at)
		force_quit = true;
	return k;
}

std::atomic<unsigned int> rx_to_inject{0};
std::atomic<uint64_t> rx_injected{0};

uint16_t inject_rx(uint16_t, uint16_t, struct rte_mbuf **pkts, uint16_t nb,
		   uint16_t max, void *)
{
	unsigned int want = std::min<unsigned int>(max - nb, rx_to_inject);
	if (want == 0 || rte_pktmbuf_alloc_bulk(roles_pool, pkts + nb, want) != 0)
		return nb;
	rx_to_inject -= want;
	rx_injected += want;
	return nb + want;
}

template <typename Cond>
bool wait_for(Cond cond, std::chrono::seconds limit)
{
	const auto until = std::chrono::steady_clock::now() + limit;
	while (!cond()) {
		if (std::chrono::steady_clock::now() > until)
			return false;
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return true;
}

/* DPDK's log into a file of its own from construction until take(). */
class log_capture {
public:
	log_capture() : dir_("rxfan-unit-log"), saved_(rte_log_get_stream())
	{
		file_ = fopen(dir_.file("log").c_str(), "w");
		if (file_ != nullptr)
			rte_openlog_stream(file_);
	}
	~log_capture() { restore(); }
	bool ok() const { return file_ != nullptr; }

	std::string take()
	{
		restore();
		return rig::read_file(dir_.file("log"));
	}

private:
	void restore()
	{
		if (file_ == nullptr)
			return;
		rte_openlog_stream(saved_);
		fclose(file_);
		file_ = nullptr;
	}

	rig::TempDir dir_;
	FILE *saved_;
	FILE *file_ = nullptr;
};

class roles_test : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		roles_pool = test_port0_pool();
		ASSERT_NE(rte_eth_add_tx_callback(0, 0, probe_tx, nullptr),
			  nullptr);
		ASSERT_NE(rte_eth_add_rx_callback(0, RX_LCORE, inject_rx,
						  nullptr),
			  nullptr);
	}

	void SetUp() override
	{
		saved_pool = rxfan_pktmbuf_pool;
		rxfan_pktmbuf_pool = roles_pool;
		reset(take::all);
	}

	/* A fresh run: counters, quit flag and probe. */
	static void reset(take mode)
	{
		memset(port_statistics, 0, sizeof(port_statistics));
		force_quit = false;
		probe.mode = mode;
		probe.bursts = 0;
		probe.accepted = 0;
		probe.stop_at = 0;
		probe.quit_at = 0;
		probe.refused_after_quit = 0;
		probe.pause_cycles = 0;
		probe.pause_until = 0;
		probe.first_refused_tsc = 0;
		probe.last_accepted_tsc = 0;
		probe.frame_in_pool = false;
		probe.missing_reference = false;
		probe.first_sizes.clear();
	}

	void TearDown() override
	{
		force_quit = false;
		rxfan_pktmbuf_pool = saved_pool;
		memset(port_statistics, 0, sizeof(port_statistics));
		EXPECT_EQ(rte_mempool_avail_count(roles_pool), POOL_SIZE);
	}

	static bool launch_tx(unsigned int lcore)
	{
		const int ret = rte_eal_remote_launch(
			[](void *) {
				tx_loop();
				return 0;
			},
			nullptr, lcore);
		EXPECT_EQ(ret, 0) << "launch on lcore " << lcore;
		return ret == 0;
	}

	static void launch_rx()
	{
		ASSERT_EQ(rte_eal_remote_launch(
				  [](void *) {
					  rx_loop(RX_LCORE);
					  return 0;
				  },
				  nullptr, RX_LCORE),
			  0);
	}

	static bool ends_within(unsigned int lcore, std::chrono::seconds limit)
	{
		return wait_for(
			[lcore] { return rte_eal_get_lcore_state(lcore) != RUNNING; },
			limit);
	}

	/* Runs the transmit role on lcore, lets it go until ready() or 20 s,
	 * raises the quit flag and waits for it to end (failing after 20 s
	 * more rather than hanging). Returns the TSC cycles from the quit flag
	 * to the moment the role was seen to have ended. */
	template <typename Ready>
	static uint64_t run_tx(unsigned int lcore, Ready ready)
	{
		if (!launch_tx(lcore))
			return 0;
		EXPECT_TRUE(wait_for(ready, std::chrono::seconds(20)));
		const uint64_t quit = rte_rdtsc();
		force_quit = true;
		if (!ends_within(lcore, std::chrono::seconds(20))) {
			ADD_FAILURE() << "the transmit role did not end after force_quit";
			return 0;
		}
		const uint64_t ended = rte_rdtsc();
		rte_eal_wait_lcore(lcore);
		return ended - quit;
	}

	/* Runs the transmit role on lcore and waits for it to end by itself,
	 * without the quit flag (failing after 20 s, then raising the flag so
	 * that the test cannot hang). */
	static void run_tx_to_its_end(unsigned int lcore)
	{
		if (!launch_tx(lcore))
			return;
		EXPECT_TRUE(ends_within(lcore, std::chrono::seconds(20)));
		force_quit = true;
		rte_eal_wait_lcore(lcore);
		force_quit = false;
	}

	struct rte_mempool *saved_pool = nullptr;
};

TEST_F(roles_test, whole_passes_are_sent_and_every_frame_is_given_back)
{
	stdout_capture out;
	run_tx(TEST_TX_LCORE, [] { return probe.accepted >= 3 * 1024; });
	EXPECT_EQ(out.take(), "populate_pkts\n");
	const uint64_t sent = port_statistics[0].sent;
	EXPECT_GE(sent, 3u * 1024);
	EXPECT_EQ(sent % 1024, 0u);
	EXPECT_EQ(sent, probe.accepted.load());
	EXPECT_FALSE(probe.frame_in_pool);
	EXPECT_FALSE(probe.missing_reference);
	ASSERT_GE(probe.first_sizes.size(), 32u);
	for (size_t i = 0; i < 32; i++)
		EXPECT_EQ(probe.first_sizes[i], 32u) << "burst " << i;
}

TEST_F(roles_test, partial_bursts_resume_at_the_first_frame_not_taken)
{
	probe.mode = take::seven;
	stdout_capture out;
	run_tx(TEST_TX_LCORE, [] { return probe.accepted >= 2 * 1024; });
	out.take();

	/* One pass: each burst offers the smaller of 32 and what is left of
	 * the 1024, and the card takes up to 7 of it. */
	std::vector<uint16_t> pass;
	for (unsigned int done = 0; done < 1024;) {
		const uint16_t n = (uint16_t)std::min(32u, 1024 - done);
		pass.push_back(n);
		done += std::min<unsigned int>(n, 7);
	}
	ASSERT_GE(probe.first_sizes.size(), pass.size());
	for (size_t i = 0; i < pass.size(); i++)
		ASSERT_EQ(probe.first_sizes[i], pass[i]) << "burst " << i;
	EXPECT_EQ(port_statistics[0].sent % 1024, 0u);
	EXPECT_EQ(port_statistics[0].sent, probe.accepted.load());
	EXPECT_FALSE(probe.frame_in_pool);
}

/* The role ends on a stalled card, but only after the card has taken
 * nothing for the stall time since the flag: a single refusal is no stall. */
TEST_F(roles_test, a_card_that_takes_nothing_still_lets_the_role_quit)
{
	probe.mode = take::none;
	stdout_capture out;
	const uint64_t quit_to_end =
		run_tx(TEST_TX_LCORE, [] { return probe.bursts >= 1000; });
	out.take();
	EXPECT_EQ(port_statistics[0].sent, 0u);
	EXPECT_EQ(probe.accepted, 0u);
	EXPECT_GE(quit_to_end, rte_get_tsc_hz() * RXFAN_TX_STALL_US / 1000000);
}

/* A driver refuses a burst whenever its ring is full for a moment: a stop
 * that lands inside a pass still lets that pass end whole, and the role
 * returns after it. */
TEST_F(roles_test, a_stop_inside_a_pass_waits_for_it_while_the_card_still_takes_frames)
{
	const uint64_t quit_at = 3 * 1024 + 500;
	const struct {
		const char *name;
		take mode;
	} cases[] = {
		{"every other burst refused", take::every_other},
		{"a run of refusals right after the stop", take::refusals_after_quit},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		reset(c.mode);
		probe.quit_at = quit_at;
		stdout_capture out;
		run_tx(TEST_TX_LCORE, [] { return force_quit; });
		out.take();
		EXPECT_GT(probe.refused_after_quit, 0u) << "the stop met no refusal";
		EXPECT_EQ(port_statistics[0].sent, 4u * 1024);
		EXPECT_EQ(port_statistics[0].sent, probe.accepted.load());
		EXPECT_FALSE(probe.frame_in_pool);
		EXPECT_FALSE(probe.missing_reference);
		EXPECT_EQ(rte_mempool_avail_count(roles_pool), POOL_SIZE);
	}
}

/* A card that goes on taking frames after the stop, but pauses before each
 * burst: every pause lasts a 25th of the stall time, and the 31 bursts left
 * in the pass make them add up to more than one stall time. The stall time
 * counts from the last frame accepted, so the pass ends whole; counted from
 * the first refusal, it would cut the pass after 25 pauses.
 * A host that keeps the transmit lcore off its CPU for most of a stall time
 * inside a pause makes even a sound timer see a stall, and the case then
 * runs again, five times at most; a timer counting from the first refusal
 * cuts every run. */
TEST_F(roles_test, pauses_shorter_than_the_stall_time_never_add_up_to_a_stall)
{
	const uint64_t stall = rte_get_tsc_hz() * RXFAN_TX_STALL_US / 1000000;
	bool whole = false;
	for (int run = 1; run <= 5 && !whole; run++) {
		SCOPED_TRACE("run " + std::to_string(run));
		reset(take::pauses_after_quit);
		probe.pause_cycles = stall / 25;
		probe.quit_at = 3 * 1024 + 32; /* the stop: after the fourth pass's first burst */
		stdout_capture out;
		run_tx(TEST_TX_LCORE, [] { return force_quit; });
		out.take();
		EXPECT_EQ(port_statistics[0].sent, probe.accepted.load());
		EXPECT_FALSE(probe.frame_in_pool);
		EXPECT_FALSE(probe.missing_reference);
		EXPECT_EQ(rte_mempool_avail_count(roles_pool), POOL_SIZE);
		whole = port_statistics[0].sent == 4u * 1024;
		if (whole) {
			EXPECT_GT(probe.last_accepted_tsc - probe.first_refused_tsc, stall)
				<< "the pauses did not add up to a stall";
		}
	}
	EXPECT_TRUE(whole) << "the pass was cut in every run: " << port_statistics[0].sent
			   << " frames sent, 4096 in four whole passes";
}

/* The card stops in the middle of a pass after many passes, so the role
 * quits with some frames of that pass sent and some not; TearDown then finds
 * every frame back in the pool exactly once. */
TEST_F(roles_test, a_card_that_stops_mid_pass_gets_every_reference_back)
{
	for (const uint64_t stop : {UINT64_C(500), UINT64_C(70 * 1024 + 500),
				    UINT64_C(64 * 1024), UINT64_C(129 * 1024 + 1)}) {
		SCOPED_TRACE(stop);
		reset(take::until_stop_at);
		probe.stop_at = stop;
		stdout_capture out;
		run_tx(TEST_TX_LCORE, [stop] {
			return probe.accepted >= stop && probe.bursts > 200;
		});
		out.take();
		EXPECT_EQ(port_statistics[0].sent, stop);
		EXPECT_FALSE(probe.frame_in_pool);
		EXPECT_FALSE(probe.missing_reference);
		EXPECT_EQ(rte_mempool_avail_count(roles_pool), POOL_SIZE);
	}
}

TEST_F(roles_test, quit_before_the_first_pass_sends_nothing)
{
	force_quit = true;
	stdout_capture out;
	run_tx(TEST_TX_LCORE, [] { return true; });
	EXPECT_EQ(out.take(), "populate_pkts\n");
	EXPECT_EQ(probe.bursts, 0u);
	EXPECT_EQ(port_statistics[0].sent, 0u);
}

TEST_F(roles_test, a_failed_build_frees_its_frames_and_sends_nothing)
{
	struct rte_mempool *small = rte_pktmbuf_pool_create(
		"roles_small", 100, 0, 0, RXFAN_MBUF_DATA_ROOM, rte_socket_id());
	ASSERT_NE(small, nullptr);
	const struct {
		struct rte_mempool *pool;
		const char *out;
	} cases[] = {
		{small, "populate_pkts\n #####Cannot allocate mbuf packet\n"
			"Lcore 17: only 100 of 1024 test frames built, nothing is sent\n"},
		{nullptr, "populate_pkts\nCould not find mempool\n"
			  "Lcore 17: only 0 of 1024 test frames built, nothing is sent\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.out);
		rxfan_pktmbuf_pool = c.pool;
		stdout_capture out;
		run_tx_to_its_end(TEST_TX_LCORE);
		EXPECT_EQ(out.take(), c.out);
		EXPECT_EQ(probe.bursts, 0u);
		EXPECT_EQ(port_statistics[0].sent, 0u);
	}
	EXPECT_EQ(rte_mempool_avail_count(small), 100u);
	rte_mempool_free(small);
}

TEST_F(roles_test, only_the_lowest_lcore_above_16_transmits)
{
	stdout_capture out;
	run_tx_to_its_end(TEST_EXTRA_TX_LCORE);
	EXPECT_EQ(out.take(),
		  "Lcore 18: not transmitting, lcore 17 is the transmit lcore\n");
	EXPECT_EQ(probe.bursts, 0u);
	EXPECT_EQ(port_statistics[0].sent, 0u);
}

TEST_F(roles_test, receive_role_counts_and_frees_its_queue)
{
	log_capture log;
	ASSERT_TRUE(log.ok());
	rx_injected = 0;
	rx_to_inject = 5000;

	launch_rx();
	EXPECT_TRUE(wait_for(
		[] { return port_statistics[0].received[RX_LCORE] >= 5000; },
		std::chrono::seconds(20)));
	force_quit = true;
	rte_eal_wait_lcore(RX_LCORE);
	const std::string logged = log.take();

	EXPECT_EQ(rx_injected, 5000u);
	for (unsigned int q = 0; q < 16; q++)
		EXPECT_EQ(port_statistics[0].received[q], q == RX_LCORE ? 5000u : 0u)
			<< "queue " << q;
	EXPECT_EQ(port_statistics[0].sent, 0u);

	EXPECT_EQ(logged, "RXFAN: entering main loop on lcore 3\n");
}

/* With --drain the receive role goes on polling after the quit flag until
 * the drain is over: frames that arrive after the flag are still counted,
 * its empty polls let the watch settle, and its start line stays one. */
TEST_F(roles_test, receive_role_drains_its_queue_after_the_quit_flag)
{
	log_capture log;
	ASSERT_TRUE(log.ok());
	rx_injected = 0;
	rx_to_inject = 0;
	/* The card the double plays took nothing from the host and delivered
	 * the 3000 frames injected below, as from its line side. */
	regs_double_config card;
	card.counters[2] = 3000;
	regs_double_reset(card);
	rxfan_cfg.drain = true;
	rxfan_drain_begin(1u << RX_LCORE, false);

	launch_rx();
	force_quit = true;
	rx_to_inject = 3000;
	EXPECT_TRUE(wait_for(
		[] { return port_statistics[0].received[RX_LCORE] >= 3000; },
		std::chrono::seconds(20)));
	EXPECT_EQ(rte_eal_get_lcore_state(RX_LCORE), RUNNING);

	/* The received count moves up to the card's 3000, then stands
	 * still. */
	rxfan_drain_watch();
	EXPECT_TRUE(rxfan_drain.settled);
	EXPECT_TRUE(wait_for([] { return rte_eal_get_lcore_state(RX_LCORE) != RUNNING; },
			     std::chrono::seconds(20)));
	rte_eal_wait_lcore(RX_LCORE);
	rxfan_cfg = rxfan_config{};
	regs_double_reset(regs_double_config{});
	const std::string logged = log.take();

	EXPECT_EQ(rx_injected, 3000u);
	EXPECT_EQ(port_statistics[0].received[RX_LCORE], 3000u);
	EXPECT_EQ(logged, "RXFAN: entering main loop on lcore 3\n");
}

} // namespace
