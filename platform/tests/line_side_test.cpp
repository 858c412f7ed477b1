/* The line side: admitted only once RSS is on with the whole key, and its
 * report at the end: the frames it injected, how many of them the last
 * counter reads saw, the rate asked for and the rate reached. */
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

#include <rte_log.h>

#include "card_fixture.h"
#include "cardsim.h"
#include "rig/temp_dir.h"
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

struct injected_line {
	uint64_t total, by_error_read, by_packet_read;
};

/* The injected-count line of the card's log at detach, at NOTICE. */
injected_line detach_and_read_injected_line()
{
	static const std::regex line(
		"cardsim: line side: ([0-9]+) frames injected; ([0-9]+) of them by the last read "
		"of the c2h error counter, ([0-9]+) by the last read of the c2h packet counter\n");
	rte_log_set_level_pattern("cardsim", RTE_LOG_NOTICE);
	std::string text;
	{
		log_capture log;
		EXPECT_EQ(cardsim_detach(), 0);
		text = log.text();
	}
	rte_log_set_level_pattern("cardsim", RTE_LOG_INFO);
	std::smatch m;
	EXPECT_TRUE(std::regex_search(text, m, line)) << text;
	if (m.empty())
		return {};
	return {std::stoull(m[1]), std::stoull(m[2]), std::stoull(m[3])};
}

/* Waits until a counter of the card moves; returns whether it did within
 * two seconds. */
bool wait_for_change(const std::function<uint32_t()> &counter)
{
	const uint32_t then = counter();
	for (int i = 0; i < 400; i++) {
		if (counter() != then)
			return true;
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	return false;
}

/* Waits until a counter of the card stands still for 30 ms; a batch begun
 * before the change that stops it may still be on its way in. */
void wait_until_still(const std::function<uint32_t()> &counter)
{
	uint32_t last = counter();
	for (int still = 0, i = 0; still < 3 && i < 400; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(10));
		uint32_t now = counter();
		still = now == last ? still + 1 : 0;
		last = now;
	}
}

/* The line side's frames at exit, and as the last reads of 0x10C and 0x108
 * saw them. The host's frames are known (each one a c2h packet or error):
 * the host part plus the first is at most what the two registers held
 * together, the host part plus the second at least; line traffic between
 * the two reads opens the gap on the side of the counter that moved.
 * Paused (hash length 0 admits no line traffic) the two equal the line
 * side's part exactly. The count at exit takes in the frames after the
 * reads; with no read at all, the two are 0. */
TEST_F(LineSide, SaysHowManyFramesItInjectedAndHowManyTheLastCounterReadsSaw)
{
	enum class reads { none, packets_move_between, errors_move_between, paused };
	struct row {
		const char *what;
		reads how;
		bool drained;	/* else the rings fill and further frames are c2h errors */
	};
	const row rows[] = {
		{"no counter read", reads::none, true},
		{"delivered between the reads", reads::packets_move_between, true},
		{"dropped between the reads", reads::errors_move_between, false},
		{"paused around the reads", reads::paused, true},
	};
	const unsigned host = 300;
	auto c2h_packets = [] { return card_counters().c2h_packet; };
	auto c2h_errors = [] { return card_counters().c2h_error; };
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		ASSERT_EQ(attach({{"CARDSIM_FLOWS", "64"}, {"CARDSIM_INGRESS_PPS", "200000"}}), 0);
		program();
		ASSERT_EQ(send(frame_shape{}, host), host);
		ASSERT_TRUE(wait_for_change(c2h_packets));
		if (r.drained) {
			drain_all();
		} else {
			wait_until_still(c2h_packets);
			ASSERT_TRUE(wait_for_change(c2h_errors)) << "the rings are full";
		}
		if (r.how == reads::paused) {
			write_reg(0x114, 0);
			wait_until_still([] {
				cardsim_counters c = card_counters();
				return c.c2h_packet + c.c2h_error;
			});
		}
		uint64_t regs = 0;
		if (r.how != reads::none) {
			uint32_t errors = read_reg(0x10C);
			if (r.how == reads::packets_move_between) {
				EXPECT_TRUE(wait_for_change(c2h_packets));
			} else if (r.how == reads::errors_move_between) {
				EXPECT_TRUE(wait_for_change(c2h_errors));
			}
			regs = (uint64_t)errors + read_reg(0x108);
		}
		if (r.how == reads::paused)
			write_reg(0x114, 96);
		ASSERT_TRUE(wait_for_change(r.drained ? c2h_packets : c2h_errors))
			<< "frames after the reads";
		drain_all();
		injected_line seen = detach_and_read_injected_line();
		cardsim_counters c = card_counters();
		EXPECT_EQ(seen.total, (uint64_t)c.c2h_packet + c.c2h_error - host);
		if (r.how == reads::none) {
			EXPECT_EQ(seen.by_error_read, 0u);
			EXPECT_EQ(seen.by_packet_read, 0u);
			continue;
		}
		const uint64_t low = host + seen.by_error_read, high = host + seen.by_packet_read;
		EXPECT_GT(regs, host) << "the line side ran before the reads";
		EXPECT_LE(low, regs);
		EXPECT_LE(regs, high);
		EXPECT_EQ(low < regs, r.how == reads::packets_move_between);
		EXPECT_EQ(regs < high, r.how == reads::errors_move_between);
		EXPECT_GT(seen.total, seen.by_packet_read);
	}
}

/* The card lists its line-side flows in the dump directory as it starts
 * the line side, one forward tuple a record; every line-side record in the
 * dump logs is one of them or its reverse. A name already there that is
 * not the card's own file refuses the attach, and what it points at keeps
 * its contents. */
TEST_F(LineSide, ListsItsFlowsBesideTheDumpLogs)
{
	ASSERT_EQ(attach({{"CARDSIM_FLOWS", "64"}, {"CARDSIM_SEED", "11"},
			  {"CARDSIM_INGRESS_PPS", "50000"}}), 0);
	program();
	unsigned got = 0;
	for (int i = 0; i < 400 && got < 512; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		got += drain_all();
	}
	ASSERT_EQ(cardsim_detach(), 0);
	const std::vector<std::string> listed = rig::split_lines(rig::read_file(dir + "/line_flows"));
	ASSERT_EQ(listed.size(), 64u);
	std::set<std::string> known;
	for (const std::string &r : listed) {
		ASSERT_EQ(r.size(), 24u) << r;
		const std::array<uint32_t, 3> t = words_of(r);
		char reverse[25];
		snprintf(reverse, sizeof reverse, "%08x%08x%08x", t[1], t[0], t[2] << 16 | t[2] >> 16);
		known.insert(r);
		known.insert(reverse);
	}
	EXPECT_EQ(known.size(), 128u);
	unsigned records = 0;
	for (unsigned q = 0; q < rig::n_queues; q++)
		for (const std::string &r : rig::split_lines(dump_log(q))) {
			EXPECT_TRUE(known.count(r)) << r << " on queue " << q;
			records++;
		}
	EXPECT_GE(records, 512u);

	rig::TempDir elsewhere("cardsim-not-its-own");
	const std::string theirs = elsewhere.file("theirs"), contents = "someone else's\n";
	rig::write_file(theirs, contents);
	std::filesystem::remove(dir + "/line_flows");
	ASSERT_EQ(symlink(theirs.c_str(), (dir + "/line_flows").c_str()), 0) << strerror(errno);
	log_capture log;
	EXPECT_EQ(attach({{"CARDSIM_FLOWS", "64"}}), -EEXIST);
	EXPECT_EQ(cardsim_attached_port(), -1);
	EXPECT_NE(log.text().find(dir + "/line_flows is a symbolic link, not a regular file"),
		  std::string::npos) << log.text();
	EXPECT_EQ(rig::read_file(theirs), contents);
}

} // namespace
