// An independent oracle for the hash: DPDK's own Toeplitz (rte_softrss),
// checked first on the published IPv4 vectors, then against sw_hash.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <rte_thash.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "toeplitz.h"

namespace {

// 32-bit draws, so that they fit the words of a tuple without narrowing.
using Rng = std::independent_bits_engine<std::mt19937, 32, uint32_t>;

// The 40-byte key of the published Toeplitz verification vectors.
const uint8_t kVectorKey[40] = {
	0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67, 0x25, 0x3d, 0x43, 0xa3,
	0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb, 0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3,
	0x80, 0x30, 0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa,
};

struct Vector {
	std::string src, dst;
	uint16_t sport, dport;
	uint32_t hash_ipv4, hash_ipv4_tcp;
};

// The five IPv4 rows of shared/testdata/toeplitz-ipv4.tsv (the widely used
// Toeplitz reference table), copied so that the test runs without the file.
const Vector kVectors[] = {
	{"66.9.149.187", "161.142.100.80", 2794, 1766, 0x323e8fc2, 0x51ccc178},
	{"199.92.111.2", "65.69.140.83", 14230, 4739, 0xd718262a, 0xc626b0ea},
	{"24.19.198.95", "12.22.207.184", 12898, 38024, 0xd2d0a5de, 0x5c2b394a},
	{"38.27.205.30", "209.142.163.6", 48228, 2217, 0x82989176, 0xafc7327f},
	{"153.39.163.191", "202.188.127.2", 44251, 1303, 0x5d1809c5, 0x10e828a2},
};

uint32_t address(const std::string &dotted)
{
	in_addr a{};
	EXPECT_EQ(inet_pton(AF_INET, dotted.c_str(), &a), 1) << dotted;
	return ntohl(a.s_addr);
}

TEST(DpdkOracle, ReproducesThePublishedIpv4Vectors)
{
	for (const auto &v : kVectors) {
		uint32_t tuple[3] = {address(v.src), address(v.dst),
				     (uint32_t(v.sport) << 16) | v.dport};
		EXPECT_EQ(rte_softrss(tuple, 2, kVectorKey), v.hash_ipv4) << v.src;
		EXPECT_EQ(rte_softrss(tuple, 3, kVectorKey), v.hash_ipv4_tcp) << v.src;
	}
}

TEST(DpdkOracle, VectorFileMatchesTheCopiedTable)
{
	std::ifstream f(TOEPLITZ_VECTORS_TSV);
	if (!f)
		GTEST_SKIP() << "no " << TOEPLITZ_VECTORS_TSV;
	std::vector<Vector> rows;
	for (std::string line; std::getline(f, line);) {
		if (line.empty() || line[0] == '#' || line.rfind("src_addr", 0) == 0)
			continue;
		std::istringstream in(line);
		Vector v;
		unsigned sport, dport;
		std::string h4, h4tcp;
		in >> v.src >> v.dst >> sport >> dport >> h4 >> h4tcp;
		ASSERT_FALSE(in.fail()) << line;
		v.sport = uint16_t(sport);
		v.dport = uint16_t(dport);
		v.hash_ipv4 = uint32_t(std::stoul(h4, nullptr, 16));
		v.hash_ipv4_tcp = uint32_t(std::stoul(h4tcp, nullptr, 16));
		rows.push_back(v);
	}
	ASSERT_EQ(rows.size(), std::size(kVectors));
	for (size_t i = 0; i < rows.size(); i++) {
		EXPECT_EQ(rows[i].src, kVectors[i].src);
		EXPECT_EQ(rows[i].dst, kVectors[i].dst);
		EXPECT_EQ(rows[i].sport, kVectors[i].sport);
		EXPECT_EQ(rows[i].dport, kVectors[i].dport);
		EXPECT_EQ(rows[i].hash_ipv4, kVectors[i].hash_ipv4);
		EXPECT_EQ(rows[i].hash_ipv4_tcp, kVectors[i].hash_ipv4_tcp);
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

} // namespace
