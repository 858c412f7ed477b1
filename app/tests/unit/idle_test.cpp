/* Tests of --idle sleep's bound: the sleep a receive role takes is short
 * enough that its ring cannot fill at the line rate while it sleeps, for
 * rings and link speeds as the port reports them. */
#include <gtest/gtest.h>

#include "config.h"
#include "idle.h"
#include "ports.h"
#include "rxfan.h"

namespace {

TEST(idle_test, the_sleep_is_half_the_time_the_ring_lasts_at_the_line_rate)
{
	const struct rxfan_port_facts saved_facts = rxfan_port_facts;
	const uint16_t saved_nb_rxd = nb_rxd;
	const struct {
		uint16_t ring;
		bool link_up;
		uint32_t mbps;
		uint32_t sleep_us;
	} cases[] = {
		/* 1024 descriptors last 120 us at 100 Gb/s. */
		{1024, false, 0, 50},
		/* A slower link reported (the null device's 10 Gb/s) is taken
		 * as 100 Gb/s. */
		{1024, true, 10000, 50},
		{1024, true, 100000, 50},
		/* 30 us at 400 Gb/s. */
		{1024, true, 400000, 15},
		{4096, true, 400000, 50},
		/* 7 us at 100 Gb/s, and a ring too short for any sleep still
		 * sleeps the least there is. */
		{64, false, 0, 3},
		{16, true, 400000, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.ring) + " descriptors, link " +
			     (c.link_up ? std::to_string(c.mbps) + " Mb/s" : "unknown"));
		nb_rxd = c.ring;
		rxfan_port_facts.link_up = c.link_up;
		rxfan_port_facts.link_speed_mbps = c.mbps;
		rxfan_idle_prepare();
		EXPECT_EQ(rxfan_idle_sleep_us, c.sleep_us);
		/* With the wake-up as late again as the sleep, the ring still
		 * has room at the line rate. */
		const double mbps = c.link_up && c.mbps > 100000 ? c.mbps : 100000;
		const double fill_us = c.ring * (RXFAN_FRAME_LEN + 24) * 8 / mbps;
		if (c.sleep_us > RXFAN_IDLE_SLEEP_MIN_US) {
			EXPECT_LT(2.0 * rxfan_idle_sleep_us, fill_us);
		}
	}
	rxfan_port_facts = saved_facts;
	nb_rxd = saved_nb_rxd;
	rxfan_idle_prepare();
}

TEST(idle_test, a_sleep_comes_after_a_run_of_empty_polls_and_is_counted_for_its_queue)
{
	rxfan_idle_prepare();
	uint32_t run = 0;
	for (unsigned i = 1; i < RXFAN_IDLE_EMPTY_POLLS; i++)
		rxfan_idle_empty_poll(5, &run);
	EXPECT_EQ(rxfan_idle_asleep_seconds(5), 0.0) << "asleep before the run was complete";
	rxfan_idle_empty_poll(5, &run);
	EXPECT_EQ(run, 0u);
	EXPECT_GE(rxfan_idle_asleep_seconds(5), rxfan_idle_sleep_us * 1e-6);
	EXPECT_EQ(rxfan_idle_asleep_seconds(4), 0.0);
	rxfan_idle_prepare();
	EXPECT_EQ(rxfan_idle_asleep_seconds(5), 0.0);
}

} // namespace
