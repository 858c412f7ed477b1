/* The fast path in 64-byte vectors (AVX-512F and BW): blocks of 64 records,
 * 25 vectors each. Everything stays in registers: valignd shifts a vector
 * by whole 4-byte steps across its full width, taking the step's bytes from
 * the next vector, so each block is read, decoded, packed and folded in one
 * pass, three vectors ahead of the one it stores. */
#include <immintrin.h>

#include "fold_paths.h"

#define AVX512 __attribute__((target("avx512f,avx512bw")))
#define WIDTH 64
#define BLOCK_BYTES (WIDTH * TUPLE_RECORD_LEN)
#define BLOCK_GROUPS (WIDTH / FOLD_GROUP_RECORDS)

/* Digits of the 64 characters of vector v of a block; their high nibbles,
 * where text_mask marks characters, are ORed into *high. Past the block,
 * zeros: they reach only bytes beyond the last record's index. */
AVX512 static inline __m512i digits_of(const unsigned char *blk, int v,
					const unsigned char *text_mask, __m512i *high)
{
	__m512i c, d;
	__mmask64 letter;

	if (v >= TUPLE_RECORD_LEN)
		return _mm512_setzero_si512();
	c = _mm512_loadu_si512((const void *)(blk + v * WIDTH));
	letter = _mm512_cmpgt_epi8_mask(c, _mm512_set1_epi8(0x60));
	d = _mm512_mask_sub_epi8(_mm512_sub_epi8(c, _mm512_set1_epi8(0x30)), letter, c,
				 _mm512_set1_epi8(0x57));
	/* high | (d & mask) */
	*high = _mm512_ternarylogic_epi64(
		*high, d, _mm512_load_si512((const void *)(text_mask + v * WIDTH)), 0xF8);
	return d;
}

/* P = d | (d two bytes on) << 4. */
AVX512 static inline __m512i packed_of(__m512i d, __m512i d_next)
{
	const __m512i two_on = _mm512_alignr_epi8(_mm512_alignr_epi32(d_next, d, 4), d, 2);

	return _mm512_or_si512(d, _mm512_slli_epi16(two_on, 4));
}

AVX512 uint32_t fold_chunk_avx512(const unsigned char *recs, unsigned char *folded,
				  const unsigned char *text_mask)
{
	uint32_t bad = 0;

	for (int b = 0; b < FOLD_CHUNK_BYTES / BLOCK_BYTES; b++) {
		const unsigned char *blk = recs + b * BLOCK_BYTES;
		unsigned char *out = folded + b * BLOCK_BYTES;
		__m512i high = _mm512_setzero_si512();
		/* Vector v of the fold is pairs[v] ^ pairs[v] 8 bytes on ^
		 * pairs[v] 16 bytes on, with pairs = P ^ P 4 bytes on. */
		__m512i d1 = digits_of(blk, 1, text_mask, &high);
		__m512i d2 = digits_of(blk, 2, text_mask, &high);
		__m512i p1 = packed_of(d1, d2);
		__m512i p0 = packed_of(digits_of(blk, 0, text_mask, &high), d1);
		__m512i pairs = _mm512_xor_si512(p0, _mm512_alignr_epi32(p1, p0, 1));

		for (int v = 0; v < TUPLE_RECORD_LEN; v++) {
			const __m512i d3 = digits_of(blk, v + 3, text_mask, &high);
			const __m512i p2 = packed_of(d2, d3);
			const __m512i pairs_next = _mm512_xor_si512(p1, _mm512_alignr_epi32(p2, p1, 1));

			_mm_prefetch((const char *)blk + v * WIDTH + FOLD_PREFETCH_AHEAD, _MM_HINT_T0);
			_mm512_store_si512((void *)(out + v * WIDTH),
					   _mm512_ternarylogic_epi64(
						   pairs, _mm512_alignr_epi32(pairs_next, pairs, 2),
						   _mm512_alignr_epi32(pairs_next, pairs, 4), 0x96));
			d2 = d3;
			p1 = p2;
			pairs = pairs_next;
		}
		if (_mm512_test_epi64_mask(high, high))
			bad |= ((1u << BLOCK_GROUPS) - 1) << (b * BLOCK_GROUPS);
	}
	return bad;
}
