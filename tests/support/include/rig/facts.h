/* The rig's fixed facts, for every part's tests and benchmarks: the 19 writes
 * rxfan makes into the card's register block, the symmetric key, the test
 * flow and its dump-log record, and the published Toeplitz vectors. rxfan and
 * the checker keep their own copies; tests compare those against these. */
#ifndef RIG_FACTS_H
#define RIG_FACTS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rig {

constexpr unsigned n_queues = 16;
constexpr unsigned record_size = 25; /* 24 hexadecimal digits and a line end */

/* The symmetric key word: the 16-bit pattern 0x6D5A twice. */
constexpr uint32_t key_word = 0x6D5A6D5A;

struct reg_write {
	uint32_t offset;
	uint32_t value;
};

constexpr uint32_t user_bar = 2; /* as the stand-in reports it */

/* rxfan's programming of the register block, in order, on the user BAR. */
constexpr std::array<reg_write, 19> accel_writes = {{
	{0x110, 1}, {0x110, 0}, {0x114, 96},
	{0x118, key_word}, {0x11C, key_word}, {0x120, key_word}, {0x124, key_word},
	{0x128, 0x99968058}, {0x12C, 0x24ECDAAB},
	{0x130, 0}, {0x134, 0}, {0x138, 0}, {0x13C, 0}, {0x140, 0},
	{0x144, 0}, {0x148, 0}, {0x14C, 0}, {0x150, 0}, {0x154, 0},
}};

/* rxfan's test flow, 192.168.0.0:1000 to 192.168.0.1:80, and its reverse;
 * both hash to queue 7 under the symmetric key. */
constexpr std::array<uint32_t, 3> test_flow = {0xC0A80000, 0xC0A80001, 0x03E80050};
constexpr std::array<uint32_t, 3> test_flow_reverse = {0xC0A80001, 0xC0A80000, 0x005003E8};
constexpr unsigned test_flow_queue = 7;
inline const std::string test_flow_record = "c0a80000c0a8000103e80050\n";

/* A tuple as a dump log records it: 24 lowercase digits and a line end. */
std::string record_of(uint32_t w0, uint32_t w1, uint32_t w2);
inline std::string record_of(const std::array<uint32_t, 3> &t)
{
	return record_of(t[0], t[1], t[2]);
}

/* One row of the published IPv4 vectors (tests/data/toeplitz-ipv4.tsv),
 * addresses and ports in host order. */
struct published_vector {
	uint32_t src_addr, dst_addr;
	uint16_t src_port, dst_port;
	uint32_t hash_ipv4, hash_ipv4_tcp;
};

/* The rows, read from the committed file; throws when it is missing or
 * malformed, so that a comparison is never skipped in silence. */
std::vector<published_vector> published_vectors();
/* The 40-byte key of those vectors, from the file's header. */
std::array<uint8_t, 40> published_key();

} // namespace rig

#endif
