/* The card with frames in flight (CARDSIM_LATENCY_US): the h2c counters
 * count at once, frames reach their ring and count as c2h packets or errors
 * only a latency after the card took them, with nobody sending or polling
 * any more; a card full of frames in flight takes no more from the host;
 * what is still in flight at the detach is given back. */
#include <chrono>
#include <thread>

#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "card_fixture.h"
#include "cardsim.h"
#include "rig/text.h"

using namespace cardsim_test;

namespace {

using Latency = CardTest;
using clock_type = std::chrono::steady_clock;

/* Long enough that a test thread is not held up for as long between two
 * of its looks, short enough to wait for. */
constexpr unsigned latency_us = 200000;
const auto latency = std::chrono::microseconds(latency_us);

TEST_F(Latency, FramesReachTheirRingsAndCountALatencyAfterTheCardTookThem)
{
	struct row {
		unsigned sent, c2h_packet, c2h_error;
	};
	const unsigned room = 1024;
	const row rows[] = {
		{50, 50, 0},
		/* The ring fills as they land: the rest are c2h errors, then. */
		{room + 40, room, 40},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(std::to_string(r.sent) + " frames");
		std::string text;
		{
			log_capture log;
			ASSERT_EQ(attach({{"CARDSIM_LATENCY_US", std::to_string(latency_us)}}), 0);
			text = log.text();
		}
		EXPECT_NE(text.find(", fault none, sink 0, latency 200000 us\n"), std::string::npos)
			<< text;
		ASSERT_EQ(cardsim_c2h_room(7), room);
		program();
		const auto took = clock_type::now();
		ASSERT_EQ(send(frame_shape{}, r.sent), r.sent);
		/* Every look before the latency is over sees nothing landed;
		 * the time is taken after the look. */
		cardsim_counters c;
		auto seen = took;
		unsigned looks_early = 0;
		for (;;) {
			c = card_counters();
			const unsigned fill = cardsim_c2h_fill(7), flying = cardsim_c2h_in_flight();
			seen = clock_type::now();
			EXPECT_EQ(c.h2c_packet, r.sent) << "h2c counts at once";
			if (seen - took < latency) {
				looks_early++;
				EXPECT_EQ(c.c2h_packet + c.c2h_error, 0u);
				EXPECT_EQ(fill, 0u);
				EXPECT_EQ(flying, r.sent);
			}
			if (c.c2h_packet + c.c2h_error == r.sent ||
			    seen - took > latency + std::chrono::seconds(5))
				break;
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		EXPECT_GT(looks_early, 0u);
		EXPECT_GE(seen - took, latency);
		EXPECT_EQ(c.c2h_packet, r.c2h_packet);
		EXPECT_EQ(c.c2h_error, r.c2h_error);
		EXPECT_EQ(cardsim_c2h_in_flight(), 0u);
		std::vector<rte_mbuf *> got = drain(7);
		EXPECT_EQ(got.size(), r.c2h_packet);
		for (rte_mbuf *m : got)
			EXPECT_EQ(m->hash.rss, symmetric_hash(rig::test_flow));
		rte_pktmbuf_free_bulk(got.data(), (unsigned)got.size());
		ASSERT_EQ(cardsim_detach(), 0);
		EXPECT_EQ(rig::split_lines(dump_log(7)).size(), r.c2h_packet);
	}
}

/* With every place in flight taken, the transmit call takes no more, as
 * with a full h2c ring, and counts nothing it did not take; the frames
 * still in flight at the detach go back to the host's pool (the fixture
 * checks that every buffer is back). */
TEST_F(Latency, AFullCardTakesNoMoreAndGivesBackWhatIsInFlight)
{
	ASSERT_EQ(attach({{"CARDSIM_LATENCY_US", "1000000"}}), 0);
	program();
	/* One frame offered again and again, a reference per offer, in
	 * frames of fewer offers than a reference count holds. */
	std::vector<rte_mbuf *> frames;
	for (unsigned i = 0; i < 8; i++)
		frames.push_back(make_frame(test_pool(), frame_shape{}));
	unsigned taken = 0, offers = 0;
	rte_mbuf *burst[32];
	while (offers < CARDSIM_IN_FLIGHT_MAX + 64) {
		for (unsigned i = 0; i < 32; i++) {
			burst[i] = frames[(offers + i) % frames.size()];
			rte_mbuf_refcnt_update(burst[i], 1);
		}
		uint16_t k = rte_eth_tx_burst(0, 0, burst, 32);
		for (unsigned i = k; i < 32; i++)
			rte_mbuf_refcnt_update(burst[i], -1);
		taken += k;
		offers += 32;
	}
	EXPECT_EQ(taken, CARDSIM_IN_FLIGHT_MAX);
	EXPECT_EQ(cardsim_c2h_in_flight(), CARDSIM_IN_FLIGHT_MAX);
	cardsim_counters c = card_counters();
	EXPECT_EQ(c.h2c_packet, CARDSIM_IN_FLIGHT_MAX);
	EXPECT_EQ(c.c2h_packet + c.c2h_error, 0u);
	ASSERT_EQ(cardsim_detach(), 0);
	for (rte_mbuf *m : frames)
		EXPECT_EQ(rte_mbuf_refcnt_read(m), 1);
	rte_pktmbuf_free_bulk(frames.data(), (unsigned)frames.size());
}

} // namespace
