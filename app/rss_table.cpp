/* The table of the card's Toeplitz hash under one key (see rss_table.h). */
#include "rss_table.h"

/* The 32 key bits from bit b on (bit 0 the first, most significant bit of
 * key[0]): what a set input bit b adds to the hash. An input of 96 bits
 * reads up to key bit 126, within the 128 the card holds. */
static uint32_t key_window(const uint32_t key[4], uint32_t b)
{
	const uint32_t w = b / 32;
	const uint64_t pair = (uint64_t)key[w] << 32 | (w + 1 < 4 ? key[w + 1] : 0);

	return (uint32_t)((pair << (b % 32)) >> 32);
}

void rxfan_rss_table_build(struct rxfan_rss_table *t, const uint32_t key[4],
			   uint32_t hash_len_bits)
{
	for (uint32_t i = 0; i < RXFAN_TUPLE_BYTES; i++) {
		for (uint32_t v = 0; v < 256; v++) {
			uint32_t h = 0;

			for (uint32_t bit = 0; bit < 8; bit++)
				if (v & (0x80u >> bit))
					h ^= key_window(key, 8 * i + bit);
			t->byte_hash[i][v] = h;
		}
	}
	for (uint32_t i = 0; i < RXFAN_TUPLE_BYTES; i++) {
		/* Where byte i of the tuple lies in its reverse: the first
		 * eight swap addresses, the last four swap ports. */
		const uint32_t in_reverse = i < 8 ? i ^ 4 : i ^ 2;

		for (uint32_t v = 0; v < 256; v++)
			t->both_hashes[i][v] = t->byte_hash[i][v] |
					       (uint64_t)t->byte_hash[in_reverse][v] << 32;
	}
	t->nb_bytes = hash_len_bits / 8;
}
