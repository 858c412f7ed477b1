/* The line side: admitted only once RSS is on with the whole key, and its
 * report at the end of the frames it injected, the rate asked for and the
 * rate reached. */
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "card_fixture.h"
#include "cardsim.h"
#include "rig/text.h"

using namespace cardsim_test;

namespace {

using LineSide = CardTest;

TEST_F(LineSide, AdmitsNothingUntilTheKeysLastWordIsWritten)
{
	ASSERT_EQ(attach({{"CARDSIM_FLOWS", "256"}, {"CARDSIM_SEED", "11"},
			  {"CARDSIM_INGRESS_PPS", "50000"}}), 0);
	/* rxfan's writes one by one, with a pause after each up to the key's
	 * last word (write 7): the length is 96 from write 3 on, and a frame
	 * let in before write 7 would be hashed under a zero or partial key. */
	for (unsigned i = 0; i < rig::accel_writes.size(); i++) {
		write_reg(rig::accel_writes[i].offset, rig::accel_writes[i].value);
		if (i + 1 >= 7)
			continue;
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		cardsim_counters c = card_counters();
		EXPECT_EQ(drain_all(), 0u) << "after write " << i + 1 << " of 19";
		EXPECT_EQ(c.c2h_packet + c.c2h_error, 0u) << "after write " << i + 1 << " of 19";
	}
	unsigned got = 0;
	for (int i = 0; i < 400 && got < 2048; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		got += drain_all();
	}
	EXPECT_GE(got, 2048u);
	ASSERT_EQ(cardsim_detach(), 0);
	/* Every record lies on the queue its tuple selects under the whole key. */
	for (unsigned q = 0; q < rig::n_queues; q++) {
		for (const std::string &r : rig::split_lines(dump_log(q))) {
			ASSERT_EQ(r.size(), 24u);
			ASSERT_EQ(symmetric_hash(words_of(r)) & 15, q) << r;
		}
	}
}

/* The report balances against the card's counters (no host traffic: every
 * frame counted came from the line side), its rate is what its numbers
 * say, pacing never runs ahead of the rate asked, and it warns exactly when
 * the rate fell short. The maximum setting is beyond one thread here. */
TEST_F(LineSide, SaysAtTheEndTheRateAskedAndTheRateReached)
{
	static const std::regex report(
		"([0-9]+) frames injected in ([0-9.]+) s: ([0-9]+) frames/s reached, "
		"CARDSIM_INGRESS_PPS=([0-9]+) asked");
	for (const char *pps : {"20000", "100000000"}) {
		ASSERT_EQ(attach({{"CARDSIM_FLOWS", "64"}, {"CARDSIM_INGRESS_PPS", pps}}), 0);
		program();
		std::this_thread::sleep_for(std::chrono::milliseconds(300));
		std::string text;
		{
			log_capture log;
			ASSERT_EQ(cardsim_detach(), 0);
			text = log.text();
		}
		std::smatch m;
		ASSERT_TRUE(std::regex_search(text, m, report)) << text;
		double injected = std::stod(m[1]), seconds = std::stod(m[2]),
		       reached = std::stod(m[3]), asked = std::stod(m[4]);
		cardsim_counters c = card_counters();
		EXPECT_EQ(asked, std::stod(pps));
		EXPECT_EQ(injected, (double)c.c2h_packet + c.c2h_error) << text;
		EXPECT_GT(seconds, 0.2) << text;
		EXPECT_NEAR(reached, injected / seconds, 0.01 * reached) << text;
		EXPECT_LE(reached, 1.01 * asked) << text;
		bool fell_short = text.find("line side fell short of its rate") != std::string::npos;
		EXPECT_EQ(fell_short, reached < 0.95 * asked) << text;
		if (std::string(pps) == "100000000") {
			EXPECT_TRUE(fell_short) << text;
		}
	}
}

} // namespace
