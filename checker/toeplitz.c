/* The per-byte tables of the card's key for the checker's scan. */
#include "toeplitz.h"

void hash_table_init(struct hash_table *tbl, const struct rss_key *key)
{
	/* Built from the bit-by-bit hash itself so that the tables cannot
	 * drift from the definition: one hash per input bit, then, the hash
	 * being linear, one XOR per entry. */
	for (int p = 0; p < TUPLE_BYTES; p++) {
		uint32_t bit_hash[8];

		for (int b = 0; b < 8; b++) {
			uint32_t t[TUPLE_WORDS] = {0, 0, 0};

			t[p / 4] = (1u << b) << (8 * (3 - p % 4));
			bit_hash[b] = rss_key_hash(key, t);
		}
		tbl->byte_hash[p][0] = 0;
		for (uint32_t v = 1; v < 256; v++)
			tbl->byte_hash[p][v] = tbl->byte_hash[p][v & (v - 1)] ^
					       bit_hash[__builtin_ctz(v)];
	}
}
