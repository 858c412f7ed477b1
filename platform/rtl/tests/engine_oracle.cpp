/* The RTL tests' oracle, keys and tuples (engine_oracle.h). */
#include "engine_oracle.h"

#include <gtest/gtest.h>

#include <rte_thash.h>

#include <cstdio>
#include <memory>

#include "rig/facts.h"

namespace rtl_test {

cardsim::rss_result expected(const tuple &t, uint32_t hash_len_bits, const key_words &key)
{
	unsigned words = hash_len_bits == 96 ? 3 : hash_len_bits == 64 ? 2 : 0;
	if (words == 0)
		return {0, 0};
	/* rte_softrss takes the key as the byte stream it is: each register
	 * most significant byte first. */
	uint8_t bytes[16];
	// Byte 5, for example, is key[1] >> 16, the second most significant byte of the second
	// register.
	for (unsigned i = 0; i < 16; i++)
		bytes[i] = (uint8_t)(key[i / 4] >> (24 - 8 * (i % 4)));
	// rte_softrss takes a non-const pointer, so the const tuple is copied.
	uint32_t in[3] = {t[0], t[1], t[2]};
	uint32_t hash = rte_softrss(in, words, bytes);
	return {hash, hash & 15};
}

key_words random_key(std::mt19937 &rng)
{
	// Braces evaluate left to right, so a seed gives the same key with every compiler.
	return {(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()};
}

std::vector<tuple> random_tuples(std::mt19937 &rng, size_t n)
{
	std::vector<tuple> tuples(n);
	for (tuple &t : tuples)
		t = {(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()};
	return tuples;
}

key_words published_key_words()
{
	std::array<uint8_t, 40> key = rig::published_key();
	key_words words;
	// The cast keeps a first byte of 0x80 or more from overflowing int when shifted by 24.
	for (unsigned i = 0; i < 4; i++)
		words[i] = (uint32_t)key[4 * i] << 24 | key[4 * i + 1] << 16 | key[4 * i + 2] << 8 |
			   key[4 * i + 3];
	return words;
}

key_words symmetric_key()
{
	return {rig::key_word, rig::key_word, rig::key_word, rig::key_word};
}

std::vector<cardsim::rss_result> classify(cardsim::rtl_engine &engine,
					  const std::vector<tuple> &tuples)
{
	auto in = std::make_unique<uint32_t[][3]>(tuples.size());
	for (size_t i = 0; i < tuples.size(); i++)
		for (unsigned w = 0; w < 3; w++)
			in[i][w] = tuples[i][w];
	// Queue 99 lies outside 0 to 15, so a slot the engine never filled cannot pass for a result.
	std::vector<cardsim::rss_result> results(tuples.size(), {0xBADBAD, 99});
	bool kept = engine.classify(in.get(), tuples.size(), results.data());
	// EXPECT rather than ASSERT, which cannot return a value; callers still get one entry per
	// tuple to index.
	EXPECT_TRUE(kept) << engine.error();
	return results;
}

std::string hex(const tuple &t)
{
	// Three words of 8 digits, two spaces and the terminator take 27 bytes.
	char buf[40];
	snprintf(buf, sizeof buf, "%08x %08x %08x", t[0], t[1], t[2]);
	return buf;
}

} // namespace rtl_test
