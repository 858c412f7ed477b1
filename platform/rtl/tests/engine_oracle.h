/* What an RSS engine must give, from DPDK's own Toeplitz (rte_softrss) and
 * never from the engines' RTL, and the keys and tuples the RTL tests draw. */
#ifndef RTL_ENGINE_ORACLE_H
#define RTL_ENGINE_ORACLE_H

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rtl_engine.h"

namespace rtl_test {

using key_words = std::array<uint32_t, 4>; /* registers 0x118 to 0x124 */
using tuple = std::array<uint32_t, 3>;

/* Hash and queue of a tuple under a key and a hash length register value:
 * 96 the whole tuple, 64 the addresses, anything else RSS off (0, 0). */
cardsim::rss_result expected(const tuple &t, uint32_t hash_len_bits, const key_words &key);

key_words random_key(std::mt19937 &rng);
std::vector<tuple> random_tuples(std::mt19937 &rng, size_t n);

/* The first 16 bytes of the published vectors' key, the four words that a
 * 12-byte input draws on. */
key_words published_key_words();
/* rxfan's symmetric key in all four registers. */
key_words symmetric_key();

/* The engine's results for the tuples, in one call; a broken contract fails
 * the calling test with the engine's error. */
std::vector<cardsim::rss_result> classify(cardsim::rtl_engine &engine,
					  const std::vector<tuple> &tuples);

std::string hex(const tuple &t);

} // namespace rtl_test

#endif
