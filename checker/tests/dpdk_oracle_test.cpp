// An independent oracle for the hash: DPDK's own Toeplitz (rte_softrss),
// checked first on the published IPv4 vectors (tests/data), then against
// sw_hash and the card key's hash under any key and both lengths.
#include <gtest/gtest.h>

#include <rte_thash.h>

#include <cstdint>

#include "rig/facts.h"
#include "rss_key.h"
#include "toeplitz.h"
#include "tuples.h"

namespace {

using checker_test::Rng;

TEST(DpdkOracle, ReproducesThePublishedIpv4Vectors)
{
	const auto key = rig::published_key();
	const auto vectors = rig::published_vectors();
	EXPECT_EQ(vectors.size(), 5u) << "the five IPv4 rows of tests/data/toeplitz-ipv4.tsv";
	for (const auto &v : vectors) {
		uint32_t tuple[3] = {v.src_addr, v.dst_addr,
				     (uint32_t(v.src_port) << 16) | v.dst_port};
		EXPECT_EQ(rte_softrss(tuple, 2, key.data()), v.hash_ipv4) << std::hex << v.src_addr;
		EXPECT_EQ(rte_softrss(tuple, 3, key.data()), v.hash_ipv4_tcp) << std::hex << v.src_addr;
	}
}

TEST(DpdkOracle, SwHashEqualsDpdkToeplitzUnderTheSymmetricKeyStream)
{
	uint8_t key[40];
	for (size_t i = 0; i < sizeof(key); i += 2) {
		key[i] = 0x6D;
		key[i + 1] = 0x5A;
	}
	Rng rng(40);
	for (int i = 0; i < 200000; i++) {
		uint32_t t[3] = {rng(), rng(), rng()};
		if (i < 96) {  // first every single bit, then random tuples
			t[0] = t[1] = t[2] = 0;
			t[i / 32] = 0x80000000u >> (i % 32);
		}
		ASSERT_EQ(sw_hash(t, RSS_SYMMETRIC_KEY, 0xFFFFFFFFu), rte_softrss(t, 3, key))
			<< std::hex << t[0] << ' ' << t[1] << ' ' << t[2];
	}
}

TEST(DpdkOracle, CardKeyHashEqualsDpdkToeplitzUnderAnyKeyAndBothLengths)
{
	Rng rng(128);
	for (int k = 0; k < 64; k++) {
		rss_key key{{rng(), rng(), rng(), rng()}, k % 2 ? 64u : 96u};
		// rte_softrss takes the key as bytes, most significant first.
		uint8_t bytes[16];
		for (int i = 0; i < 16; i++)
			bytes[i] = uint8_t(key.word[i / 4] >> (24 - 8 * (i % 4)));
		for (int i = 0; i < 2000; i++) {
			uint32_t t[3] = {rng(), rng(), rng()};
			ASSERT_EQ(rss_key_hash(&key, t), rte_softrss(t, key.hash_len_bits / 32, bytes))
				<< std::hex << "key " << key.word[0] << ',' << key.word[1] << ','
				<< key.word[2] << ',' << key.word[3] << std::dec << " length "
				<< key.hash_len_bits;
		}
	}
}

} // namespace
