/* The lanes' masks of the digit terms, taken from the bit-by-bit hash: one
 * hash per digit bit and place. */
#include "terms_table.h"

#include <string.h>

#include "rss_key.h"

#define SPREAD(bit0, bit1) ((bit0) * 0x55u | (bit1) * 0xAAu)

const unsigned char terms_low_bits[16] __attribute__((aligned(16))) = {
	SPREAD(0, 0), SPREAD(1, 0), SPREAD(0, 1), SPREAD(1, 1),
	SPREAD(0, 0), SPREAD(1, 0), SPREAD(0, 1), SPREAD(1, 1),
	SPREAD(0, 0), SPREAD(1, 0), SPREAD(0, 1), SPREAD(1, 1),
	SPREAD(0, 0), SPREAD(1, 0), SPREAD(0, 1), SPREAD(1, 1),
};

const unsigned char terms_high_bits[16] __attribute__((aligned(16))) = {
	SPREAD(0, 0), SPREAD(0, 0), SPREAD(0, 0), SPREAD(0, 0),
	SPREAD(1, 0), SPREAD(1, 0), SPREAD(1, 0), SPREAD(1, 0),
	SPREAD(0, 1), SPREAD(0, 1), SPREAD(0, 1), SPREAD(0, 1),
	SPREAD(1, 1), SPREAD(1, 1), SPREAD(1, 1), SPREAD(1, 1),
};

void terms_table_init(struct terms_table *tt, const struct rss_key *key)
{
	/* masks[p][0] and [1]: lo and hi of a digit at place p. Bit b of the
	 * digit at place p is input bit 4 p + 3 - b (digits are most
	 * significant first). */
	unsigned char masks[TUPLE_TEXT_LEN][2];

	memset(masks, 0, sizeof(masks));
	for (unsigned p = 0; p < TUPLE_TEXT_LEN; p++) {
		for (unsigned b = 0; b < 4; b++) {
			const unsigned bit = 4 * p + 3 - b;
			uint32_t t[TUPLE_WORDS] = {0, 0, 0};
			uint32_t queue;

			t[bit / 32] = 0x80000000u >> (bit % 32);
			queue = rss_key_hash(key, t) & RSS_QUEUE_MASK;
			for (unsigned m = 0; m < 4; m++)
				if (queue >> m & 1)
					masks[p][b / 2] |= (unsigned char)(1u << (2 * m + b % 2));
		}
	}
	for (unsigned i = 0; i < TERMS_BLOCK_BYTES; i++) {
		const unsigned p = i % TUPLE_RECORD_LEN;

		tt->lo[i] = p < TUPLE_TEXT_LEN ? masks[p][0] : 0;
		tt->hi[i] = p < TUPLE_TEXT_LEN ? masks[p][1] : 0;
		tt->start[i] = p == 0 ? 0x55 : 0;
	}
}
