/* The fast path in 16-byte vectors (SSE4.1): blocks of 16 records, 25
 * vectors each, read, decoded, packed and folded in registers in one pass,
 * three vectors ahead of the one stored. palignr shifts a vector by any
 * number of bytes, taking them from the next one; a shift by 16 is the next
 * vector itself. */
#include <immintrin.h>

#include "fold_paths.h"

#define SSE4 __attribute__((target("sse4.1")))
#define WIDTH 16
#define BLOCK_BYTES (WIDTH * TUPLE_RECORD_LEN)

/* Digits of the 16 characters of vector v of a block; their high nibbles,
 * where text_mask marks characters, are ORed into *high. Past the block,
 * zeros: they reach only bytes beyond the last record's index. */
SSE4 static inline __m128i digits_of(const unsigned char *blk, int v,
				      const unsigned char *text_mask, __m128i *high)
{
	__m128i c, d;

	if (v >= TUPLE_RECORD_LEN)
		return _mm_setzero_si128();
	c = _mm_loadu_si128((const __m128i *)(blk + v * WIDTH));
	d = _mm_sub_epi8(_mm_sub_epi8(c, _mm_set1_epi8(0x30)),
			 _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(0x60)),
				       _mm_set1_epi8(0x57 - 0x30)));
	*high = _mm_or_si128(*high, _mm_and_si128(d, _mm_load_si128(
						 (const __m128i *)(text_mask + v * WIDTH))));
	return d;
}

/* P = d | (d two bytes on) << 4. */
SSE4 static inline __m128i packed_of(__m128i d, __m128i d_next)
{
	return _mm_or_si128(d, _mm_slli_epi16(_mm_alignr_epi8(d_next, d, 2), 4));
}

SSE4 uint32_t fold_chunk_sse4(const unsigned char *recs, unsigned char *folded,
			      const unsigned char *text_mask)
{
	uint32_t bad = 0;

	for (int b = 0; b < FOLD_CHUNK_BYTES / BLOCK_BYTES; b++) {
		const unsigned char *blk = recs + b * BLOCK_BYTES;
		unsigned char *out = folded + b * BLOCK_BYTES;
		__m128i high = _mm_setzero_si128();
		/* Vector v of the fold is pairs[v] ^ pairs[v] 8 bytes on ^
		 * pairs[v + 1], with pairs = P ^ P 4 bytes on. */
		__m128i d1 = digits_of(blk, 1, text_mask, &high);
		__m128i d2 = digits_of(blk, 2, text_mask, &high);
		__m128i p1 = packed_of(d1, d2);
		__m128i p0 = packed_of(digits_of(blk, 0, text_mask, &high), d1);
		__m128i pairs = _mm_xor_si128(p0, _mm_alignr_epi8(p1, p0, 4));

		for (int v = 0; v < TUPLE_RECORD_LEN; v++) {
			const __m128i d3 = digits_of(blk, v + 3, text_mask, &high);
			const __m128i p2 = packed_of(d2, d3);
			const __m128i pairs_next = _mm_xor_si128(p1, _mm_alignr_epi8(p2, p1, 4));

			if (v % 4 == 0)
				_mm_prefetch((const char *)blk + v * WIDTH + FOLD_PREFETCH_AHEAD,
					     _MM_HINT_T0);
			_mm_store_si128((__m128i *)(out + v * WIDTH),
					_mm_xor_si128(_mm_xor_si128(pairs, pairs_next),
						      _mm_alignr_epi8(pairs_next, pairs, 8)));
			d2 = d3;
			p1 = p2;
			pairs = pairs_next;
		}
		if (!_mm_testz_si128(high, high))
			bad |= 1u << b;
	}
	return bad;
}
