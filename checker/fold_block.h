/* The fold of a chunk in vectors of any width, once for all the vector
 * paths: the file of each path defines VEC, WIDTH and PATH_TARGET (its type,
 * its bytes and its target attribute) and the operations below on VEC, then
 * includes this file, which defines fold_chunk_body for it.
 *
 *   digits_of(c, mask, &high)  the digits of the WIDTH characters at c; the
 *                              high nibbles where mask is 0xF0 ORed into high
 *   zero()                     a vector of zeros
 *   on_N(cur, next)            cur N bytes on (N = 4, 8, 16), its last N
 *                              bytes from next
 *   xor2(a, b), xor3(a, b, c)  a ^ b, a ^ b ^ c
 *   any_set(v)                 whether some bit of v is set
 *
 * A block is 25 vectors, WIDTH records: it is read, decoded and folded in
 * registers in one pass, two vectors ahead of the one stored.
 * Past the block the digits are zeros: they reach only bytes beyond the
 * last record's index. */
#ifndef RSSCHECK_FOLD_BLOCK_H
#define RSSCHECK_FOLD_BLOCK_H

#include <immintrin.h>

#include "fold_paths.h"

#define BLOCK_BYTES (WIDTH * TUPLE_RECORD_LEN)
#define BLOCK_GROUPS (WIDTH / FOLD_GROUP_RECORDS)

PATH_TARGET static inline VEC block_digits(const unsigned char *blk, int v,
					    const unsigned char *text_mask, VEC *high)
{
	if (v >= TUPLE_RECORD_LEN)
		return zero();
	return digits_of(blk + v * WIDTH, text_mask + v * WIDTH, high);
}

PATH_TARGET static inline uint32_t fold_chunk_body(const unsigned char *recs,
						    unsigned char *folded,
						    const unsigned char *text_mask)
{
	uint32_t bad = 0;

	for (int b = 0; b < FOLD_CHUNK_BYTES / BLOCK_BYTES; b++) {
		const unsigned char *blk = recs + b * BLOCK_BYTES;
		unsigned char *out = folded + b * BLOCK_BYTES;
		VEC high = zero();
		/* Vector v of the fold is pairs[v] ^ pairs[v] 8 bytes on ^
		 * pairs[v] 16 bytes on, with pairs = D ^ D 4 bytes on. */
		VEC d0 = block_digits(blk, 0, text_mask, &high);
		VEC d1 = block_digits(blk, 1, text_mask, &high);
		VEC pairs = xor2(d0, on_4(d0, d1));

		/* Unrolled whole: the vectors past the block become constant zeros,
		 * and the counter, its branches and the copies of the vectors
		 * carried to the next round go: 0.64 ns a record instead of 0.71
		 * with AVX-512 on the host of docs/benchmarks.md. */
#pragma GCC unroll 25
		for (int v = 0; v < TUPLE_RECORD_LEN; v++) {
			const VEC d2 = block_digits(blk, v + 2, text_mask, &high);
			const VEC pairs_next = xor2(d1, on_4(d1, d2));

			if (v * WIDTH % 64 == 0)
				_mm_prefetch((const char *)blk + v * WIDTH + FOLD_PREFETCH_AHEAD,
					     _MM_HINT_T0);
			store(out + v * WIDTH, xor3(pairs, on_8(pairs, pairs_next),
						    on_16(pairs, pairs_next)));
			d1 = d2;
			pairs = pairs_next;
		}
		if (any_set(high))
			bad |= ((1u << BLOCK_GROUPS) - 1) << (b * BLOCK_GROUPS);
	}
	return bad;
}

#endif
