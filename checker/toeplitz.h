/* The per-byte tables of the card's Toeplitz hash (rss_key.h), by which the
 * checker's exact path hashes a tuple with twelve lookups. */
#ifndef RSSCHECK_TOEPLITZ_H
#define RSSCHECK_TOEPLITZ_H

#include <stdint.h>

#include "rss_key.h"
#include "tuple.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The hash is linear over GF(2), so it is the XOR of one contribution per
 * input byte: byte_hash[p][b] is the unmasked hash of a tuple whose only
 * non-zero byte is b at position p (word p / 4, most significant first). */
struct hash_table {
	uint32_t byte_hash[TUPLE_BYTES][256];
};

/* The tables of the card's key, built from rss_key_hash. */
void hash_table_init(struct hash_table *tbl, const struct rss_key *key);

static inline uint32_t table_hash(const struct hash_table *tbl,
				  const uint32_t t[TUPLE_WORDS], uint32_t mask)
{
	uint32_t acc = 0;

	for (int w = 0; w < TUPLE_WORDS; w++) {
		const uint32_t (*row)[256] = &tbl->byte_hash[w * 4];

		acc ^= row[0][t[w] >> 24] ^ row[1][(t[w] >> 16) & 0xff] ^
		       row[2][(t[w] >> 8) & 0xff] ^ row[3][t[w] & 0xff];
	}
	return acc & mask;
}

#ifdef __cplusplus
}
#endif

#endif
