/* The fixture of the card's in-process tests: port 0 brought up as rxfan
 * does, the card attached with settings of the test's choosing in a dump
 * directory of the test's own, and the traffic helpers (send, drain,
 * program the block). */
#ifndef CARDSIM_TEST_CARD_FIXTURE_H
#define CARDSIM_TEST_CARD_FIXTURE_H

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardsim.h"
#include "frames.h"
#include "rig/temp_dir.h"

struct rte_mbuf;
struct rte_mempool;

namespace cardsim_test {

rte_mempool *test_pool();

/* The card's four counters, read without a register access. */
cardsim_counters card_counters();

/* Unsets every CARDSIM_* variable of this process. */
void clear_settings();

/* DPDK's log, the card's messages with it, kept in memory while the object
 * lives, so that a test can read what the card said. */
class log_capture {
public:
	log_capture();
	~log_capture();
	log_capture(const log_capture &) = delete;
	log_capture &operator=(const log_capture &) = delete;
	std::string text();

private:
	FILE *stream_ = nullptr;
	char *buf_ = nullptr;
	size_t len_ = 0;
};

class CardTest : public ::testing::Test {
protected:
	std::unique_ptr<rig::TempDir> tmp;
	std::string dir;	/* the dump directory of this test */

	void SetUp() override;
	void TearDown() override;

	/* Attaches to port 0 (16 queues, started) with these settings on top
	 * of CARDSIM_DUMP_DIR=dir. */
	int attach(const std::map<std::string, std::string> &env = {});
	/* The 19 writes rxfan makes, with a length and key of the test's
	 * choosing. */
	void program(uint32_t hash_len = 96, const uint32_t key[4] = nullptr);
	void write_reg(uint32_t off, uint32_t v, uint32_t bar = rig::user_bar);
	uint32_t read_reg(uint32_t off, uint32_t bar = rig::user_bar);
	/* Offers the frames on transmit queue 0; returns how many were taken. */
	unsigned send(std::vector<rte_mbuf *> frames);
	unsigned send(const frame_shape &s, unsigned copies = 1);
	/* Everything queue q holds, in order; the caller frees it. */
	std::vector<rte_mbuf *> drain(unsigned q);
	/* Frees everything the queues hold; returns how much that was. */
	unsigned drain_all();
	std::string dump_log(unsigned q);
};

} // namespace cardsim_test

#endif
