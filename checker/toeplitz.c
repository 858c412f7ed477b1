/* Toeplitz RSS hash: the bit-by-bit definition, and the per-byte tables
 * derived from it for the checker's scan. */
#include "toeplitz.h"

uint32_t sw_hash(const uint32_t t[TUPLE_WORDS], uint32_t key, uint32_t mask)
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

void reverse_tuple(const uint32_t t[TUPLE_WORDS], uint32_t r[TUPLE_WORDS])
{
	r[0] = t[1];
	r[1] = t[0];
	r[2] = (t[2] << 16) | (t[2] >> 16);
}

void hash_table_init(struct hash_table *tbl, uint32_t key)
{
	/* Built from sw_hash itself so that the tables cannot drift from the
	 * definition; 3072 small hashes, done once per run. */
	for (int p = 0; p < TUPLE_BYTES; p++) {
		for (uint32_t b = 0; b < 256; b++) {
			uint32_t t[TUPLE_WORDS] = {0, 0, 0};

			t[p / 4] = b << (8 * (3 - p % 4));
			tbl->byte_hash[p][b] = sw_hash(t, key, 0xFFFFFFFFu);
		}
	}
}
