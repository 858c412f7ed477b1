/* The Toeplitz hash by its textbook definition under a rotating 32-bit key,
 * for the tests: input bit n (bit 31 of word 0 is n = 0) contributes the
 * key rotated left by n mod 32. Any key, any mask. The card's key of four
 * words RSS_SYMMETRIC_KEY hashes as this does with RSS_SYMMETRIC_KEY, so
 * the tests hold rss_key_hash and the tables to it. */
#ifndef RSSCHECK_TESTS_SW_HASH_H
#define RSSCHECK_TESTS_SW_HASH_H

#include <stdint.h>

#include "tuple.h"

static inline uint32_t sw_hash(const uint32_t t[TUPLE_WORDS], uint32_t key, uint32_t mask)
{
	uint32_t acc = 0;

	for (int w = 0; w < TUPLE_WORDS; w++) {
		for (int bit = 31; bit >= 0; bit--) {
			if ((t[w] >> bit) & 1u)
				acc ^= key;
			/* The key turns after every input bit, set or not. */
			key = (key << 1) | (key >> 31);
		}
	}
	return acc & mask;
}

#endif
