/* The digit terms of a chunk in vectors of any width, once for all the
 * vector paths (terms_table.h): included after fold_block.h by each path's
 * file, which defines these operations on VEC besides those of the fold:
 *
 *   on_1(cur, next)              cur 1 byte on, its last byte from next
 *   table16(t)                   the 16 bytes at t in every 16-byte lane
 *   lookup(table, d)             table[d] in each byte (a byte shuffle)
 *   load_const(p)                the aligned vector at p
 *   and_xor(x, m, y, n)          (x & m) ^ (y & n)
 *   or_and(acc, x, m)            acc | (x & m)
 *   half_on(v)                   v >> 1 in 16-bit lanes
 *   splat(b)                     the byte b in every lane
 *
 * A block is 25 vectors, WIDTH records. A record's 24 terms sum to its first
 * byte by four rounds of XOR with the sums 1, 2, 4 and 8 bytes on (the last
 * also 16 on), so that the block is read once, four vectors ahead of the
 * sums compared. Past the block the terms are zeros, and the sums that reach
 * there are those of no record. */
#ifndef RSSCHECK_TERMS_BLOCK_H
#define RSSCHECK_TERMS_BLOCK_H

#include "judge.h"
#include "terms_table.h"

/* The terms of vector v of the block. */
PATH_TARGET static inline VEC terms_of(const unsigned char *blk, int v,
					const struct scan_tables *tbl, VEC low, VEC high_bits,
					VEC *high)
{
	VEC d;

	if (v >= TUPLE_RECORD_LEN)
		return zero();
	d = digits_of(blk + v * WIDTH, tbl->text_mask + v * WIDTH, high);
	return and_xor(lookup(low, d), load_const(tbl->terms.lo + v * WIDTH),
		       lookup(high_bits, d), load_const(tbl->terms.hi + v * WIDTH));
}

PATH_TARGET static inline uint32_t terms_chunk_body(const unsigned char *recs,
						     const struct scan_tables *tbl, uint32_t queue)
{
	const VEC low = table16(terms_low_bits), high_bits = table16(terms_high_bits);
	const VEC want = splat(terms_spread(queue));
	uint32_t bad = 0;

	for (int b = 0; b < FOLD_CHUNK_BYTES / BLOCK_BYTES; b++) {
		const unsigned char *blk = recs + b * BLOCK_BYTES;
		/* Bytes outside the digits, and records whose sum is not the
		 * queue: either sends the block to the exact path. */
		VEC high = zero();
		/* f: terms of vector v + 4; s1, s2, s4: the sums of 2, 4 and 8
		 * bytes, of vectors v + 3, v + 2 and v, v + 1. */
		VEC f0 = terms_of(blk, 0, tbl, low, high_bits, &high);
		VEC f1 = terms_of(blk, 1, tbl, low, high_bits, &high);
		VEC f2 = terms_of(blk, 2, tbl, low, high_bits, &high);
		VEC f3 = terms_of(blk, 3, tbl, low, high_bits, &high);
		VEC f = terms_of(blk, 4, tbl, low, high_bits, &high);
		VEC s1_0 = xor2(f0, on_1(f0, f1)), s1_1 = xor2(f1, on_1(f1, f2));
		VEC s1_2 = xor2(f2, on_1(f2, f3)), s1 = xor2(f3, on_1(f3, f));
		VEC s2_0 = xor2(s1_0, on_2(s1_0, s1_1)), s2_1 = xor2(s1_1, on_2(s1_1, s1_2));
		VEC s2 = xor2(s1_2, on_2(s1_2, s1));
		VEC s4 = xor2(s2_0, on_4(s2_0, s2_1)), s4_next = xor2(s2_1, on_4(s2_1, s2));

		/* Unrolled whole in 16- and 32-byte vectors, as the fold
		 * (fold_block.h): 2.8 to 2.9 ns a record instead of 3.24 with SSE4.1,
		 * 1.86 instead of 2.09 with AVX2. In 64-byte vectors, unrolled,
		 * it spills and was slower (1.03 instead of 0.93). */
#if WIDTH < 64
#pragma GCC unroll 25
#endif
		for (int v = 0; v < TUPLE_RECORD_LEN; v++) {
			const VEC sum = xor3(s4, on_8(s4, s4_next), on_16(s4, s4_next));
			const VEC f_next = terms_of(blk, v + 5, tbl, low, high_bits, &high);
			const VEC s1_next = xor2(f, on_1(f, f_next));
			const VEC s2_next = xor2(s1, on_2(s1, s1_next));

			if (v * WIDTH % 64 == 0)
				_mm_prefetch((const char *)blk + v * WIDTH + FOLD_PREFETCH_AHEAD,
					     _MM_HINT_T0);
			/* The sum's bit pairs XORed: bit 2m is bit m of the
			 * record's queue. */
			high = or_and(high, xor3(sum, half_on(sum), want),
				      load_const(tbl->terms.start + v * WIDTH));
			f = f_next;
			s1 = s1_next;
			s4 = s4_next;
			s4_next = xor2(s2, on_4(s2, s2_next));
			s2 = s2_next;
		}
		if (any_set(high))
			bad |= ((1u << BLOCK_GROUPS) - 1) << (b * BLOCK_GROUPS);
	}
	return bad;
}

#endif
