/* The table hash against DPDK's bit-by-bit Toeplitz (rte_softrss_be, which
 * takes the key in the card's word order), under keys that exercise every key
 * bit the tuple reaches and both hash lengths; and the tuple's and its
 * reverse's hashes from the one pass over both tables. */
#include <array>
#include <random>

#include <gtest/gtest.h>
#include <rte_thash.h>

#include "rss_table.h"

namespace {

TEST(rss_table_test, hashes_as_dpdk_toeplitz_under_every_key_and_length)
{
	const std::array<std::array<uint32_t, 4>, 5> keys = {{
		{0x6D5A6D5A, 0x6D5A6D5A, 0x6D5A6D5A, 0x6D5A6D5A},
		{0x01234567, 0x89abcdef, 0xdeadbeef, 0x0badf00d},
		{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF},
		{0x00000000, 0x00000000, 0x00000000, 0x00000001}, /* only the last key bit */
		{0x80000000, 0x00000000, 0x00000000, 0x00000000}, /* only the first */
	}};
	std::mt19937 draw(12345);
	static struct rxfan_rss_table table;
	for (const auto &key : keys) {
		for (uint32_t len : {96u, 64u}) {
			SCOPED_TRACE(::testing::Message() << std::hex << key[0] << "," << key[1] << "," << key[2]
							  << "," << key[3] << std::dec << " length " << len);
			rxfan_rss_table_build(&table, key.data(), len);
			for (int i = 0; i < 2000; i++) {
				uint32_t t[3] = {(uint32_t)draw(), (uint32_t)draw(), (uint32_t)draw()};
				/* Tuples of single bits, so that every table
				 * entry's bit is looked at alone too. */
				if (i < 96) {
					t[0] = t[1] = t[2] = 0;
					t[i / 32] = 0x80000000u >> (i % 32);
				}
				const uint32_t want = rte_softrss_be(t, len / 32, (const uint8_t *)key.data());
				uint32_t r[3] = {t[1], t[0], t[2] << 16 | t[2] >> 16};
				const uint32_t want_reverse =
					rte_softrss_be(r, len / 32, (const uint8_t *)key.data());
				const uint64_t both = rxfan_rss_table_hash_both(&table, t);
				ASSERT_EQ(rxfan_rss_table_hash(&table, t), want)
					<< std::hex << t[0] << " " << t[1] << " " << t[2];
				ASSERT_EQ((uint32_t)both, want) << std::hex << t[0] << " " << t[1] << " " << t[2];
				ASSERT_EQ((uint32_t)(both >> 32), want_reverse)
					<< "reverse of " << std::hex << t[0] << " " << t[1] << " " << t[2];
			}
		}
	}
}

/* What --verify relies on to hash once under such a key: one 16-bit
 * pattern repeated hashes a tuple and its reverse alike, at both lengths;
 * a key that breaks the pattern in one bit does not. */
TEST(rss_table_test, a_key_of_one_repeated_16_bit_pattern_hashes_both_directions_alike)
{
	std::mt19937 draw(777);
	for (uint32_t pattern : {0x6D5Au, 0x1234u, 0xFFFEu}) {
		for (uint32_t len : {96u, 64u}) {
			const uint32_t w = pattern << 16 | pattern;
			uint32_t key[4] = {w, w, w, w};
			uint32_t broken[4] = {w, w ^ 0x00010000u, w, w};
			unsigned apart = 0;
			for (int i = 0; i < 200; i++) {
				uint32_t t[3] = {(uint32_t)draw(), (uint32_t)draw(), (uint32_t)draw()};
				uint32_t r[3] = {t[1], t[0], t[2] << 16 | t[2] >> 16};
				ASSERT_EQ(rte_softrss_be(t, len / 32, (const uint8_t *)key),
					  rte_softrss_be(r, len / 32, (const uint8_t *)key))
					<< std::hex << pattern << " length " << std::dec << len;
				apart += rte_softrss_be(t, len / 32, (const uint8_t *)broken) !=
					 rte_softrss_be(r, len / 32, (const uint8_t *)broken);
			}
			EXPECT_GT(apart, 0u) << std::hex << pattern << " length " << std::dec << len;
		}
	}
}

} // namespace
