/* The fixture of the card's in-process tests: port 0 brought up as rxfan
 * does, the card attached with settings of the test's choosing, and the
 * traffic helpers (send, drain, program the block). */
#ifndef CARDSIM_TEST_CARD_FIXTURE_H
#define CARDSIM_TEST_CARD_FIXTURE_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frames.h"

struct rte_mbuf;
struct rte_mempool;

namespace cardsim_test {

constexpr uint32_t rig_key = 0x6D5A6D5A;

rte_mempool *test_pool();
std::string read_file(const std::string &path);

class CardTest : public ::testing::Test {
protected:
	std::string dir;	/* the dump directory of this test */

	void SetUp() override;
	void TearDown() override;

	/* Attaches to port 0 (16 queues, started) with these settings on top
	 * of CARDSIM_DUMP_DIR=dir. */
	int attach(const std::map<std::string, std::string> &env = {});
	/* The 19 writes rxfan makes, with a key word of the test's choosing. */
	void program(uint32_t hash_len = 96, const uint32_t key[4] = nullptr);
	void write_reg(uint32_t off, uint32_t v, uint32_t bar = 2);
	uint32_t read_reg(uint32_t off, uint32_t bar = 2);
	/* Offers the frames on transmit queue 0; returns how many were taken. */
	unsigned send(std::vector<rte_mbuf *> frames);
	unsigned send(const frame_shape &s, unsigned copies = 1);
	/* Everything queue q holds, in order; the caller frees it. */
	std::vector<rte_mbuf *> drain(unsigned q);
	void drain_all();
	std::string dump_log(unsigned q);
};

} // namespace cardsim_test

#endif
