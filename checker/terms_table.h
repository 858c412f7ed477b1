/* The queue of a tuple record under any key and hash length, as the fast
 * paths reach it when the hash does not fold (fold_table.h): the queue is
 * the hash's low 4 bits, a linear function of the 24 digits, and so the XOR
 * of one 4-bit term per digit, which depends on the digit and its place in
 * the record. The paths compute each term in its byte lane with two masks
 * of that lane, sum the terms of each record in the vectors and compare the
 * sum with the queue there. */
#ifndef RSSCHECK_TERMS_TABLE_H
#define RSSCHECK_TERMS_TABLE_H

#include <stdint.h>

#include "tuple_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 64 records: the pattern of places repeats in every block of 25 vectors of
 * any width (as FOLD_MASK_BYTES). */
#define TERMS_BLOCK_BYTES (64 * TUPLE_RECORD_LEN)

struct rss_key;

/* A lane's term is (low[d] & lo) ^ (high[d] & hi) for its digit d, where
 * low[d] spreads bits 0 and 1 of d over the bit pairs of a byte (bit 0 to
 * the even bits, bit 1 to the odd ones), high[d] bits 2 and 3: bits 2m and
 * 2m + 1 of the term then sum to bit m of the digit's share of the queue.
 * lo and hi hold which of the digit's bits reach bit m of the queue for
 * the lane's place; they are 0 at a record's end byte, whose term is then
 * 0. */
struct terms_table {
	unsigned char lo[TERMS_BLOCK_BYTES] __attribute__((aligned(64)));
	unsigned char hi[TERMS_BLOCK_BYTES] __attribute__((aligned(64)));
	/* 0x55 at the first byte of each record, where its terms' sum lands;
	 * 0 elsewhere. */
	unsigned char start[TERMS_BLOCK_BYTES] __attribute__((aligned(64)));
};

/* low[d] and high[d] for the digits 0 to 15, as byte shuffles take them. */
extern const unsigned char terms_low_bits[16] __attribute__((aligned(16)));
extern const unsigned char terms_high_bits[16] __attribute__((aligned(16)));

void terms_table_init(struct terms_table *tt, const struct rss_key *key);

/* The queue as the paths compare it with a sum of terms: bit m at bit 2m. */
static inline unsigned char terms_spread(uint32_t queue)
{
	return (unsigned char)((queue & 1) | (queue & 2) << 1 | (queue & 4) << 2 |
			       (queue & 8) << 3);
}

#ifdef __cplusplus
}
#endif

#endif
