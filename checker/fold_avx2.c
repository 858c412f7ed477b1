/* The fast path in 32-byte vectors (AVX2): blocks of 32 records, 25 vectors
 * each, read, decoded, packed and folded in registers in one pass, three
 * vectors ahead of the one stored. A shift across the two 16-byte halves is
 * one vperm2i128 (the shift by 16) and one vpalignr on it per vector pair. */
#include <immintrin.h>

#include "fold_paths.h"

#define AVX2 __attribute__((target("avx2")))
#define WIDTH 32
#define BLOCK_BYTES (WIDTH * TUPLE_RECORD_LEN)
#define BLOCK_GROUPS (WIDTH / FOLD_GROUP_RECORDS)

/* Digits of the 32 characters of vector v of a block; their high nibbles,
 * where text_mask marks characters, are ORed into *high. Past the block,
 * zeros: they reach only bytes beyond the last record's index. */
AVX2 static inline __m256i digits_of(const unsigned char *blk, int v,
				      const unsigned char *text_mask, __m256i *high)
{
	__m256i c, d;

	if (v >= TUPLE_RECORD_LEN)
		return _mm256_setzero_si256();
	c = _mm256_loadu_si256((const __m256i *)(blk + v * WIDTH));
	d = _mm256_sub_epi8(_mm256_sub_epi8(c, _mm256_set1_epi8(0x30)),
			    _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(0x60)),
					     _mm256_set1_epi8(0x57 - 0x30)));
	*high = _mm256_or_si256(*high, _mm256_and_si256(d, _mm256_load_si256(
						  (const __m256i *)(text_mask + v * WIDTH))));
	return d;
}

/* cur 16 bytes on: its upper half, then next's lower half. */
AVX2 static inline __m256i on_16(__m256i cur, __m256i next)
{
	return _mm256_permute2x128_si256(cur, next, 0x21);
}

/* P = d | (d two bytes on) << 4. */
AVX2 static inline __m256i packed_of(__m256i d, __m256i d_next)
{
	return _mm256_or_si256(
		d, _mm256_slli_epi16(_mm256_alignr_epi8(on_16(d, d_next), d, 2), 4));
}

AVX2 uint32_t fold_chunk_avx2(const unsigned char *recs, unsigned char *folded,
			      const unsigned char *text_mask)
{
	uint32_t bad = 0;

	for (int b = 0; b < FOLD_CHUNK_BYTES / BLOCK_BYTES; b++) {
		const unsigned char *blk = recs + b * BLOCK_BYTES;
		unsigned char *out = folded + b * BLOCK_BYTES;
		__m256i high = _mm256_setzero_si256();
		/* Vector v of the fold is pairs[v] ^ pairs[v] 8 bytes on ^
		 * pairs[v] 16 bytes on, with pairs = P ^ P 4 bytes on. */
		__m256i d1 = digits_of(blk, 1, text_mask, &high);
		__m256i d2 = digits_of(blk, 2, text_mask, &high);
		__m256i p1 = packed_of(d1, d2);
		__m256i p0 = packed_of(digits_of(blk, 0, text_mask, &high), d1);
		__m256i pairs = _mm256_xor_si256(p0, _mm256_alignr_epi8(on_16(p0, p1), p0, 4));

		for (int v = 0; v < TUPLE_RECORD_LEN; v++) {
			const __m256i d3 = digits_of(blk, v + 3, text_mask, &high);
			const __m256i p2 = packed_of(d2, d3);
			const __m256i pairs_next =
				_mm256_xor_si256(p1, _mm256_alignr_epi8(on_16(p1, p2), p1, 4));
			const __m256i pairs_16 = on_16(pairs, pairs_next);

			if (v % 2 == 0)
				_mm_prefetch((const char *)blk + v * WIDTH + FOLD_PREFETCH_AHEAD,
					     _MM_HINT_T0);
			_mm256_store_si256((__m256i *)(out + v * WIDTH),
					   _mm256_xor_si256(_mm256_xor_si256(pairs, pairs_16),
							    _mm256_alignr_epi8(pairs_16, pairs, 8)));
			d2 = d3;
			p1 = p2;
			pairs = pairs_next;
		}
		if (!_mm256_testz_si256(high, high))
			bad |= ((1u << BLOCK_GROUPS) - 1) << (b * BLOCK_GROUPS);
	}
	return bad;
}
