/* The 65,536-entry table of queues by folded record, built from the hash's
 * linearity: one hash per index bit, then one XOR per entry. */
#include "fold_table.h"

#include "rss_key.h"

uint32_t fold_index_of_xor(uint32_t word_xor)
{
	const uint32_t n0 = (word_xor >> 12) & 15, n1 = (word_xor >> 8) & 15,
		       n2 = (word_xor >> 4) & 15, n3 = word_xor & 15;

	return n0 | n2 << 4 | n1 << 8 | n3 << 12;
}

void fold_table_init(struct fold_table *ft, const struct rss_key *key)
{
	uint8_t bit_queue[16];

	/* The hash is linear over GF(2), so each index bit adds a fixed term:
	 * that of a tuple whose only non-zero word holds the bit. */
	for (uint32_t x = 1; x < 0x10000u; x <<= 1) {
		const uint32_t t[TUPLE_WORDS] = {0, 0, x};

		bit_queue[__builtin_ctz(fold_index_of_xor(x))] =
			(uint8_t)(rss_key_hash(key, t) & RSS_QUEUE_MASK);
	}
	ft->queue[0] = 0;
	for (uint32_t i = 1; i < FOLD_TABLE_ENTRIES; i++)
		ft->queue[i] = ft->queue[i & (i - 1)] ^ bit_queue[__builtin_ctz(i)];
}
