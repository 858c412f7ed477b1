/* Tests of --capture's data path and writer on frames made here: records in
 * the order of the frames, frames without a tuple counted apart, the cap,
 * a log replaced under the run or whose sync fails, and a writer held back,
 * which costs frames but never holds up a burst. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rte_byteorder.h>
#include <rte_mbuf.h>

#include "../capture_hold.h"
#include "capture.h"
#include "config.h"
#include "rig/card_cases.h"
#include "rig/facts.h"
#include "rig/temp_dir.h"
#include "rig/text.h"
#include "rxfan.h"
#include "test_util.h"

namespace {

constexpr uint16_t QUEUE = 5;

using tuple_t = std::array<uint32_t, 3>;

/* An Ethernet II, IPv4 (IHL 5) and UDP frame of the tuple; with
 * ether_type 0x0806 instead, an ARP frame, which carries none. */
struct rte_mbuf *frame_of(const tuple_t &t, uint16_t ether_type = 0x0800)
{
	struct rte_mbuf *m = rte_pktmbuf_alloc(test_port0_pool());
	if (m == nullptr)
		return nullptr;
	uint8_t *p = (uint8_t *)rte_pktmbuf_append(m, 60);
	memset(p, 0, 60);
	p[12] = (uint8_t)(ether_type >> 8);
	p[13] = (uint8_t)ether_type;
	p[14] = 0x45;
	p[16] = 0;
	p[17] = 46; /* IPv4 total length */
	p[22] = 64;
	p[23] = 17; /* UDP */
	const uint32_t words[3] = {rte_cpu_to_be_32(t[0]), rte_cpu_to_be_32(t[1]),
				   rte_cpu_to_be_32(t[2])};
	memcpy(p + 26, words, sizeof(words));
	return m;
}

/* fsync, wrapped at link time (-Wl,--wrap=fsync): EIO for the one file
 * named by fail_sync_of, the real call for every other. */
ino_t sync_fails_for;

void fail_sync_of(const std::string &path)
{
	struct stat st;
	sync_fails_for = !path.empty() && stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
	ASSERT_TRUE(path.empty() || sync_fails_for != 0) << "cannot stat " << path;
}

} // namespace

extern "C" int __real_fsync(int fd);

extern "C" int __wrap_fsync(int fd)
{
	struct stat st;
	if (sync_fails_for != 0 && fstat(fd, &st) == 0 && st.st_ino == sync_fails_for) {
		errno = EIO;
		return -1;
	}
	return __real_fsync(fd);
}

namespace {

tuple_t nth_tuple(uint32_t i)
{
	return {0xC0A80000u | (i & 0xffff), 0x0A000000u | i, (1024u + (i % 60000)) << 16 | 80};
}

/* Frames in bursts of 32 to the data path, freed as rx_loop frees them. */
void feed(const std::vector<tuple_t> &tuples, uint16_t ether_type = 0x0800)
{
	for (size_t at = 0; at < tuples.size(); at += RXFAN_BURST_SIZE) {
		struct rte_mbuf *burst[RXFAN_BURST_SIZE];
		const uint16_t n = (uint16_t)std::min<size_t>(RXFAN_BURST_SIZE, tuples.size() - at);
		for (uint16_t i = 0; i < n; i++) {
			burst[i] = frame_of(tuples[at + i], ether_type);
			ASSERT_NE(burst[i], nullptr) << "test pool empty";
		}
		struct rxfan_burst_tuples found;
		rxfan_tuples_of_burst(burst, n, &found);
		rxfan_capture_burst(QUEUE, &found, n);
		rte_pktmbuf_free_bulk(burst, n);
	}
}

std::vector<tuple_t> tuples(uint32_t first, uint32_t count)
{
	std::vector<tuple_t> v;
	for (uint32_t i = first; i < first + count; i++)
		v.push_back(nth_tuple(i));
	return v;
}

std::string records_of(const std::vector<tuple_t> &v)
{
	std::string text;
	for (const tuple_t &t : v)
		text += rig::record_of(t[0], t[1], t[2]);
	return text;
}

/* A capture into a directory of the test's own, begun and started; the
 * config as the command line leaves it. */
class Capture : public ::testing::Test {
protected:
	void start(uint32_t cap = RXFAN_CAPTURE_MAX_DEFAULT)
	{
		rxfan_cfg = rxfan_config{};
		rxfan_cfg.capture_dir = dir_.path().c_str();
		rxfan_cfg.capture_max = cap;
		rxfan_capture_begin();
		rxfan_capture_start();
	}
	void TearDown() override
	{
		rxfan_capture_end();
		rxfan_cfg = rxfan_config{};
	}
	rxfan_capture_counts end()
	{
		rxfan_capture_end();
		rxfan_capture_counts c;
		rxfan_capture_read_counts(&c);
		return c;
	}
	std::string log(unsigned q) const { return rig::read_file(dir_.file("dump_log_" + std::to_string(q))); }
	rig::TempDir dir_{"rxfan-unit-capture"};
};

/* Every digit at every one of the 24 places, and nothing written past the
 * record's line feed. */
TEST(CaptureRecord, WritesEveryDigitAtEveryPlaceAndNothingPastTheRecord)
{
	std::vector<tuple_t> cases = {{0, 0, 0}, {0xffffffffu, 0xffffffffu, 0xffffffffu}};
	for (uint32_t shift = 0; shift < 16; shift++) {
		tuple_t t{};
		for (uint32_t place = 0; place < 24; place++)
			t[place / 8] |= ((place + shift) & 15u) << (28 - 4 * (place % 8));
		cases.push_back(t);
	}
	for (const tuple_t &t : cases) {
		char out[CONTRACT_RECORD_SIZE + 8];
		memset(out, '#', sizeof(out));
		rxfan_capture_put_record(out, t.data());
		EXPECT_EQ(std::string(out, CONTRACT_RECORD_SIZE), rig::record_of(t[0], t[1], t[2]));
		EXPECT_EQ(std::string(out + CONTRACT_RECORD_SIZE, 8), "########");
	}
}

/* The well-formed records of the shared table (tests/data/card-records.tsv),
 * which the card's writer and rsscheck's reader are held to too. */
TEST(CaptureRecord, WritesTheSharedTablesRecords)
{
	for (const rig::record_case &c : rig::record_cases()) {
		if (!c.ok)
			continue;
		char out[CONTRACT_RECORD_SIZE];
		rxfan_capture_put_record(out, c.tuple.data());
		EXPECT_EQ(std::string(out, sizeof(out)), c.bytes);
	}
}

/* More records than one block holds, so that full blocks and the last
 * partial one both reach the file, in the order the frames came. */
TEST_F(Capture, WritesOneRecordPerFrameInOrderAndCountsFramesWithoutATuple)
{
	start();
	const std::vector<tuple_t> first = tuples(0, RXFAN_CAPTURE_BLOCK_RECORDS + 100);
	const std::vector<tuple_t> second = tuples(50000, 77);
	feed(first);
	feed(tuples(90000, 40), 0x0806);
	feed(second);
	const rxfan_capture_counts c = end();

	std::vector<tuple_t> all = first;
	all.insert(all.end(), second.begin(), second.end());
	EXPECT_EQ(log(QUEUE), records_of(all));
	EXPECT_EQ(c.written[QUEUE], all.size());
	EXPECT_EQ(c.no_tuple[QUEUE], 40u);
	EXPECT_EQ(c.not_captured[QUEUE], 0u);
	EXPECT_EQ(c.over_cap[QUEUE], 0u);
	EXPECT_EQ(c.write_errors[QUEUE], 0u);
	for (unsigned q = 0; q < rig::n_queues; q++) {
		EXPECT_TRUE(std::filesystem::exists(dir_.file("dump_log_" + std::to_string(q)))) << q;
		if (q != QUEUE) {
			EXPECT_EQ(log(q), "") << "queue " << q;
			EXPECT_EQ(c.written[q], 0u) << "queue " << q;
		}
	}
	EXPECT_FALSE(std::filesystem::exists(dir_.file(RXFAN_CAPTURE_LOCK_NAME)));
}

/* The cap counts records, so frames without a tuple do not use it up. */
TEST_F(Capture, StopsAtTheCapAndCountsTheRest)
{
	const struct {
		uint32_t cap;
		uint32_t frames;
	} cases[] = {{0, 50}, {1, 50}, {100, 100}, {100, 1000}};
	for (const auto &k : cases) {
		SCOPED_TRACE("cap " + std::to_string(k.cap) + ", frames " + std::to_string(k.frames));
		start(k.cap);
		feed(tuples(90000, 10), 0x0806);
		feed(tuples(0, k.frames));
		const rxfan_capture_counts c = end();
		const uint32_t kept = std::min(k.cap, k.frames);
		EXPECT_EQ(log(QUEUE), records_of(tuples(0, kept)));
		EXPECT_EQ(c.written[QUEUE], kept);
		EXPECT_EQ(c.over_cap[QUEUE], k.frames - kept);
		EXPECT_EQ(c.no_tuple[QUEUE], 10u);
	}
}

/* A log whose name another program took over while the run went on holds
 * none of the run's records where a reader looks, and one whose sync fails
 * may have lost them from the page cache: all are lost either way. */
TEST_F(Capture, ALogReplacedOrNotSyncedCountsNoRecordAsWritten)
{
	const std::string path = dir_.file("dump_log_" + std::to_string(QUEUE));
	const struct {
		const char *name;
		std::function<void()> fault;
		std::string left; /* what the log's name holds in the end */
	} cases[] = {
		{"replaced during the run",
		 [&] {
			 ASSERT_EQ(unlink(path.c_str()), 0);
			 rig::write_file(path, rig::test_flow_record);
		 },
		 rig::test_flow_record},
		{"its sync fails", [&] { fail_sync_of(path); }, records_of(tuples(0, 1000))},
	};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		start();
		feed(tuples(0, 500));
		k.fault();
		feed(tuples(500, 500));
		const rxfan_capture_counts c = end();
		fail_sync_of("");
		EXPECT_EQ(c.written[QUEUE], 0u);
		EXPECT_EQ(c.write_errors[QUEUE], 1000u);
		EXPECT_EQ(c.written[QUEUE + 1], 0u);
		EXPECT_EQ(c.write_errors[QUEUE + 1], 0u);
		EXPECT_EQ(log(QUEUE), k.left);
	}
}

/* Held back, the writer takes no block: the queue's blocks fill, every
 * frame after them is counted as not captured, and each burst still
 * returns (a data path that waited for a block would hang the test). Let
 * go, the writer writes what the blocks hold, and capture resumes. */
TEST_F(Capture, AWriterHeldBackCostsFramesButNeverABurst)
{
	const uint32_t room = RXFAN_CAPTURE_BLOCKS * RXFAN_CAPTURE_BLOCK_RECORDS;
	start();
	rxfan_capture_hold_writer(true);
	feed(tuples(0, room + 5000));
	rxfan_capture_counts c;
	rxfan_capture_read_counts(&c);
	EXPECT_EQ(c.not_captured[QUEUE], 5000u);
	EXPECT_EQ(rig::read_file(dir_.file("dump_log_" + std::to_string(QUEUE))), "");

	rxfan_capture_hold_writer(false);
	/* Blocks come back once the writer has written them; until then
	 * frames go on being counted, never waited for. */
	uint32_t fed = room + 5000;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	do {
		ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer gave no block back";
		feed(tuples(fed, 1));
		fed++;
		rxfan_capture_read_counts(&c);
	} while (fed - c.not_captured[QUEUE] == room);
	const uint64_t lost = c.not_captured[QUEUE];
	feed(tuples(fed, 100));
	c = end();
	EXPECT_EQ(c.not_captured[QUEUE], lost);
	EXPECT_EQ(c.written[QUEUE], (uint64_t)fed + 100 - lost);
	const std::string text = log(QUEUE);
	ASSERT_EQ(text.size(), c.written[QUEUE] * rig::record_size);
	EXPECT_EQ(text.substr(0, (size_t)room * rig::record_size), records_of(tuples(0, room)));
	EXPECT_EQ(text.substr(text.size() - 100 * rig::record_size), records_of(tuples(fed, 100)));
}

} // namespace
