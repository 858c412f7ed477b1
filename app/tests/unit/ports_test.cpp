/* Tests of the link wait on the null port 0: a link that is up, a link that
 * never comes up (the port stopped), and the quit flag before and during
 * the wait, with the link the report is given; and of the close-down, on
 * the null port 1. */
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <rte_ethdev.h>

#include "config.h"
#include "ports.h"
#include "quit.h"
#include "rxfan.h"
#include "test_util.h"

namespace {

class link_wait_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		test_port0_pool();
		force_quit = false;
	}
	void TearDown() override
	{
		force_quit = false;
		struct rte_eth_link link;
		if (rte_eth_link_get_nowait(0, &link) == 0 &&
		    link.link_status == RTE_ETH_LINK_DOWN) {
			EXPECT_EQ(rte_eth_dev_start(0), 0);
		}
	}
};

TEST_F(link_wait_test, link_up_at_the_first_pass)
{
	const struct {
		uint32_t mask;
		const char *out;
	} cases[] = {
		{0x1, "\nChecking link statusdone\n"
		      "Port0 Link Up. Speed 10000 Mbps - full-duplex\n"},
		/* No port of the mask exists: nothing to wait for. */
		{0x4, "\nChecking link statusdone\n"},
	};
	for (const auto &c : cases) {
		rxfan_port_facts.link_up = false;
		stdout_capture out;
		wait_for_links(c.mask);
		EXPECT_EQ(out.take(), c.out) << c.mask;
		/* What the report gives as the link: port 0's, as printed. */
		EXPECT_EQ(rxfan_port_facts.link_up, c.mask == 0x1) << c.mask;
		if (c.mask == 0x1) {
			EXPECT_EQ(rxfan_port_facts.link_speed_mbps, 10000u);
		}
	}
	rxfan_port_facts = {};
}

TEST_F(link_wait_test, quit_flag_set_before_the_wait_ends_it_at_once)
{
	force_quit = true;
	stdout_capture out;
	wait_for_links(0x1);
	EXPECT_EQ(out.take(), "\nChecking link status");
}

TEST_F(link_wait_test, link_that_never_comes_up_gives_90_dots_then_down)
{
	ASSERT_EQ(rte_eth_dev_stop(0), 0);
	rxfan_port_facts.link_up = true;
	stdout_capture out;
	wait_for_links(0x1);
	EXPECT_EQ(out.take(), "\nChecking link status" + std::string(90, '.') +
				      "done\nPort 0 Link Down\n");
	EXPECT_FALSE(rxfan_port_facts.link_up);
	rxfan_port_facts = {};
}

TEST_F(link_wait_test, quit_flag_during_the_wait_stops_the_dots)
{
	ASSERT_EQ(rte_eth_dev_stop(0), 0);
	stdout_capture out;
	std::thread signal([] {
		std::this_thread::sleep_for(std::chrono::milliseconds(350));
		force_quit = true;
	});
	wait_for_links(0x1);
	signal.join();
	const std::string seen = out.take();
	const std::string head = "\nChecking link status";
	ASSERT_EQ(seen.substr(0, head.size()), head);
	const std::string dots = seen.substr(head.size());
	EXPECT_EQ(dots.find_first_not_of('.'), std::string::npos) << seen;
	EXPECT_GE(dots.size(), 1u);
	EXPECT_LT(dots.size(), 90u);
}

/* What a reader of standard output had seen when the port went away. */
stdout_capture *close_capture;
std::string seen_at_close;

int on_port_destroyed(uint16_t, enum rte_eth_event_type, void *, void *)
{
	seen_at_close = close_capture->so_far();
	return 0;
}

/* The closing line is left open while the port is stopped and closed, which
 * can take a real card a while: its first half must be out by then. Port 1
 * alone is closed, so that port 0 stays for the other tests. */
TEST(close_ports_test, closing_line_is_out_before_the_port_goes)
{
	const uint32_t saved_mask = rxfan_cfg.enabled_port_mask;
	rxfan_cfg.enabled_port_mask = 0x2;
	ASSERT_EQ(rte_eth_dev_callback_register(1, RTE_ETH_EVENT_DESTROY,
						on_port_destroyed, nullptr),
		  0);
	stdout_capture out;
	close_capture = &out;
	close_ports();
	const std::string all = out.take();
	rxfan_cfg.enabled_port_mask = saved_mask;
	EXPECT_EQ(seen_at_close, "Closing port 1...");
	EXPECT_EQ(all, "Closing port 1... Done\n");
}

} // namespace
