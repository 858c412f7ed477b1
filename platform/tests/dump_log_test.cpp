/* The dump logs: exact records per queue, truncation at attach, the cap,
 * logs off, names in the directory that are not the card's own files, one
 * run per dump directory, and rsscheck's verdict on the logs
 * of a correct card, a card with line-side flows, and a misrouting card. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "card_fixture.h"
#include "cardsim.h"
#include "probe.h"
#include "rig/rsscheck.h"
#include "rig/text.h"

using namespace cardsim_test;

namespace {

using DumpLog = CardTest;

struct flow {
	uint32_t w0, w1, w2;
};
flow reverse(const flow &f)
{
	return {f.w1, f.w0, f.w2 << 16 | f.w2 >> 16};
}
frame_shape shape_of(const flow &f)
{
	frame_shape s;
	s.src = f.w0;
	s.dst = f.w1;
	s.sport = (uint16_t)(f.w2 >> 16);
	s.dport = (uint16_t)f.w2;
	return s;
}
unsigned queue_of(const flow &f)
{
	return symmetric_hash(f.w0, f.w1, f.w2) & 15;
}

std::vector<flow> random_flows(unsigned n, unsigned seed)
{
	std::mt19937 rng(seed);
	std::vector<flow> out;
	for (unsigned i = 0; i < n; i++)
		out.push_back({(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()});
	return out;
}

TEST_F(DumpLog, ExactRecordsOnTheQueueOfEachFrame)
{
	ASSERT_EQ(attach(), 0);
	program();
	std::vector<flow> sent = random_flows(40, 1);
	sent.push_back({rig::test_flow[0], rig::test_flow[1], rig::test_flow[2]});
	std::string expect[16];
	for (const flow &f : sent) {
		for (const flow &g : {f, reverse(f)}) {
			ASSERT_EQ(send(shape_of(g)), 1u);
			expect[queue_of(g)] += rig::record_of(g.w0, g.w1, g.w2);
		}
	}
	drain_all();
	ASSERT_EQ(cardsim_detach(), 0);
	for (unsigned q = 0; q < 16; q++)
		EXPECT_EQ(dump_log(q), expect[q]) << "queue " << q;
	EXPECT_NE(expect[7].find(rig::test_flow_record), std::string::npos);
}

TEST_F(DumpLog, RecordsAreWrittenWhenHandedToTheHostNotBefore)
{
	ASSERT_EQ(attach(), 0);
	program();
	send(frame_shape{}, 3);
	cardsim_dump_flush();
	EXPECT_EQ(dump_log(7), "");
	rte_mbuf *m;
	ASSERT_EQ(rte_eth_rx_burst(0, 7, &m, 1), 1);
	rte_pktmbuf_free(m);
	cardsim_dump_flush();
	EXPECT_EQ(dump_log(7), rig::test_flow_record);
}

/* An earlier run's logs never outlive the attach, logs on or off: the
 * checker would judge them as this run's. With the logs off none is made. */
TEST_F(DumpLog, LogsAreTruncatedWhenTheCardAttaches)
{
	for (const char *cap : {"1000000", "2", "0"}) {
		for (unsigned q = 0; q < 16; q++)
			std::filesystem::remove(dir + "/dump_log_" + std::to_string(q));
		for (unsigned q : {0u, 7u, 15u})
			rig::write_file(dir + "/dump_log_" + std::to_string(q), "stale record from before\n");
		ASSERT_EQ(attach({{"CARDSIM_DUMP_MAX", cap}}), 0) << cap;
		for (unsigned q = 0; q < 16; q++) {
			EXPECT_EQ(dump_log(q), "") << "cap " << cap << ", queue " << q;
			bool made = q == 0 || q == 7 || q == 15 || std::string(cap) != "0";
			EXPECT_EQ(std::filesystem::exists(dir + "/dump_log_" + std::to_string(q)), made)
				<< "cap " << cap << ", queue " << q;
		}
		ASSERT_EQ(cardsim_detach(), 0);
	}
}

TEST_F(DumpLog, CapLimitsRecordsNotDelivery)
{
	ASSERT_EQ(attach({{"CARDSIM_DUMP_MAX", "2"}}), 0);
	program();
	ASSERT_EQ(send(frame_shape{}, 5), 5u);
	auto got = drain(7);
	EXPECT_EQ(got.size(), 5u);
	rte_pktmbuf_free_bulk(got.data(), (unsigned)got.size());
	ASSERT_EQ(cardsim_detach(), 0);
	EXPECT_EQ(dump_log(7), rig::test_flow_record + rig::test_flow_record);
}

TEST_F(DumpLog, CapOfZeroTurnsLogsOff)
{
	rig::write_file(dir + "/dump_log_7", "an earlier run's record\n");
	ASSERT_EQ(attach({{"CARDSIM_DUMP_MAX", "0"}}), 0);
	program();
	ASSERT_EQ(send(frame_shape{}, 3), 3u);
	drain_all();
	ASSERT_EQ(cardsim_detach(), 0);
	EXPECT_EQ(dump_log(7), "");
	EXPECT_FALSE(std::filesystem::exists(dir + "/dump_log_0"));
}

/* Each name the card writes in the dump directory, or as its trace, that is
 * a link to a file elsewhere or anything but a regular file of its own is
 * refused before anything is written through it: the attach fails, the
 * card says what stands there, and the other file keeps its contents. */
TEST_F(DumpLog, NamesThatAreNotItsOwnFilesAreRefused)
{
	enum kind { symbolic, hard, fifo };
	struct row {
		const char *name;
		kind k;
		const char *cap;
		std::string said;
	};
	const std::string is_link = " is a symbolic link";
	const row rows[] = {
		{"dump_log_3", symbolic, "1000000", is_link + ", not a regular file"},
		{"dump_log_3", symbolic, "0", is_link + ", not a regular file"},
		{"dump_log_5", fifo, "1000000", " is a FIFO, not a regular file"},
		{"cardsim.lock", symbolic, "1000000", is_link + ": the card writes its id only"},
		{"cardsim.lock", hard, "1000000", " is a file of more than one name"},
		{"cardsim.lock", fifo, "1000000", " is a FIFO"},
		{"trace", symbolic, "1000000", is_link + ", not a regular file"},
	};
	rig::TempDir elsewhere("cardsim-not-its-own");
	const std::string theirs = elsewhere.file("theirs"), contents = "someone else's\n";
	for (const row &r : rows) {
		const std::string name = dir + "/" + r.name;
		SCOPED_TRACE(std::string(r.name) + " cap " + r.cap);
		rig::write_file(theirs, contents);
		std::filesystem::remove(name);
		int made = r.k == symbolic ? symlink(theirs.c_str(), name.c_str())
			   : r.k == hard   ? link(theirs.c_str(), name.c_str())
					   : mkfifo(name.c_str(), 0600);
		ASSERT_EQ(made, 0) << strerror(errno);
		log_capture log;
		EXPECT_EQ(attach({{"CARDSIM_DUMP_MAX", r.cap}, {"CARDSIM_TRACE", dir + "/trace"}}),
			  -EEXIST);
		EXPECT_EQ(cardsim_attached_port(), -1);
		EXPECT_NE(log.text().find(name + r.said), std::string::npos) << log.text();
		EXPECT_EQ(rig::read_file(theirs), contents);
		std::filesystem::remove(name);
	}
}

/* A second run on a directory in use is turned away before it touches the
 * logs, and says who holds the directory; once the card detaches, the
 * directory is free again and no lock file is left in it. */
TEST_F(DumpLog, SecondRunOnTheSameDirectoryIsTurnedAway)
{
	ASSERT_EQ(attach(), 0);
	program();
	ASSERT_EQ(send(frame_shape{}), 1u);
	drain_all();
	cardsim_dump_flush();
	ASSERT_EQ(dump_log(7), rig::test_flow_record);

	for (unsigned cap : {1000000u, 0u}) {
		rig::Result r = rig::run(probe(dir, "return", 5,
					       {{"CARDSIM_DUMP_DIR", dir},
						{"CARDSIM_DUMP_MAX", std::to_string(cap)}}));
		EXPECT_EQ(r.exit_code, 3) << "the probe's card did not attach\n" << rig::describe(r);
		std::string held = "CARDSIM_DUMP_DIR=" + dir + " is in use by process " +
				   std::to_string(getpid());
		EXPECT_NE(r.err.find(held), std::string::npos) << r.err;
		EXPECT_EQ(dump_log(7), rig::test_flow_record) << "cap " << cap << ": logs left alone";
	}

	ASSERT_EQ(cardsim_detach(), 0);
	EXPECT_FALSE(std::filesystem::exists(dir + "/cardsim.lock"));
	rig::Result r = rig::run(probe(dir, "return", 5, {{"CARDSIM_DUMP_DIR", dir}}));
	EXPECT_EQ(r.exit_code, 0) << rig::describe(r);
	std::string five;
	for (int i = 0; i < 5; i++)
		five += rig::test_flow_record;
	EXPECT_EQ(dump_log(7), five) << "the probe's own records";
}

std::set<unsigned> failing_queues(const std::string &out)
{
	std::set<unsigned> q;
	unsigned n;
	char word[16];
	for (size_t pos = 0; (pos = out.find("queue", pos)) != std::string::npos; pos++) {
		if (sscanf(out.c_str() + pos, "queue %u's test result %15[a-z]", &n, word) == 2 &&
		    std::string(word) == "fail")
			q.insert(n);
	}
	return q;
}

TEST_F(DumpLog, RsscheckPassesOnACorrectCard)
{
	if (rig::rsscheck_path().empty())
		GTEST_SKIP() << "rsscheck is not built";
	ASSERT_EQ(attach(), 0);
	program();
	for (const flow &f : random_flows(300, 2)) {
		send(shape_of(f));
		send(shape_of(reverse(f)));
		drain_all();
	}
	ASSERT_EQ(cardsim_detach(), 0);
	rig::Result v = rig::run_rsscheck(dir);
	EXPECT_EQ(v.exit_code, 0) << v.out;
	EXPECT_NE(v.out.find("[Overall] test success!"), std::string::npos) << v.out;
}

TEST_F(DumpLog, RsscheckFailsTheQueuesAMisroutingCardFed)
{
	if (rig::rsscheck_path().empty())
		GTEST_SKIP() << "rsscheck is not built";
	const unsigned every = 7;
	ASSERT_EQ(attach({{"CARDSIM_MISROUTE", std::to_string(every)}}), 0);
	program();
	std::set<unsigned> wrong;
	unsigned i = 0;
	for (const flow &f : random_flows(40, 3)) {
		for (const flow &g : {f, reverse(f)}) {
			if (++i % every == 0)
				wrong.insert((queue_of(g) + 1) & 15);
			send(shape_of(g));
		}
		drain_all();
	}
	ASSERT_EQ(cardsim_detach(), 0);
	rig::Result v = rig::run_rsscheck(dir);
	EXPECT_EQ(v.exit_code, 1) << v.out;
	EXPECT_NE(v.out.find("[Overall] test fail!"), std::string::npos) << v.out;
	EXPECT_EQ(failing_queues(v.out), wrong) << v.out;
}

TEST_F(DumpLog, LineSideFlowsReachEveryQueueInBothDirections)
{
	ASSERT_EQ(attach({{"CARDSIM_FLOWS", "256"}, {"CARDSIM_SEED", "11"},
			  {"CARDSIM_INGRESS_PPS", "50000"}}), 0);
	/* Nothing enters before the host turns RSS on. */
	std::this_thread::sleep_for(std::chrono::milliseconds(30));
	drain_all();
	EXPECT_EQ(cardsim_c2h_fill(0), 0u);
	EXPECT_EQ(card_counters().c2h_packet, 0u);

	program();
	unsigned got = 0;
	for (int i = 0; i < 400 && got < 4096; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		got += drain_all();
	}
	ASSERT_EQ(cardsim_detach(), 0);
	std::set<std::string> records;
	for (unsigned q = 0; q < 16; q++) {
		std::string log = dump_log(q);
		EXPECT_FALSE(log.empty()) << "queue " << q;
		for (size_t p = 0; p + 25 <= log.size(); p += 25)
			records.insert(log.substr(p, 24));
	}
	EXPECT_GE(got, 4096u);
	/* 256 flows, each direction seen: 512 distinct tuples. */
	EXPECT_EQ(records.size(), 512u);
	for (const std::string &r : records) {
		std::array<uint32_t, 3> w = words_of(r);
		flow b = reverse({w[0], w[1], w[2]});
		EXPECT_TRUE(records.count(rig::record_of(b.w0, b.w1, b.w2).substr(0, 24))) << r;
	}
	if (!rig::rsscheck_path().empty()) {
		rig::Result v = rig::run_rsscheck(dir);
		EXPECT_EQ(v.exit_code, 0) << v.out;
	}
}

} // namespace
