/* The fast path in 64-byte vectors (AVX-512F and BW), blocks of 64 records:
 * the fold and the digit terms. valignd shifts a vector by whole 4-byte
 * steps across its full width; a shift by 1 or 2 is vpalignr, within
 * 16-byte lanes, on the shift by 16. The letters are a mask, and their
 * digits a masked subtraction. */
#include <immintrin.h>

#define VEC __m512i
#define WIDTH 64
#define PATH_TARGET __attribute__((target("avx512f,avx512bw")))

PATH_TARGET static inline VEC zero(void)
{
	return _mm512_setzero_si512();
}

PATH_TARGET static inline VEC digits_of(const unsigned char *c, const unsigned char *mask,
					 VEC *high)
{
	const VEC v = _mm512_loadu_si512((const void *)c);
	const __mmask64 letter = _mm512_cmpgt_epi8_mask(v, _mm512_set1_epi8(0x60));
	const VEC d = _mm512_mask_sub_epi8(_mm512_sub_epi8(v, _mm512_set1_epi8(0x30)), letter,
					   v, _mm512_set1_epi8(0x57));

	/* high | (d & mask) */
	*high = _mm512_ternarylogic_epi64(*high, d, _mm512_load_si512((const void *)mask), 0xF8);
	return d;
}

#define on_4(cur, next) _mm512_alignr_epi32(next, cur, 1)
#define on_8(cur, next) _mm512_alignr_epi32(next, cur, 2)
#define on_16(cur, next) _mm512_alignr_epi32(next, cur, 4)
#define on_2(cur, next) _mm512_alignr_epi8(on_16(cur, next), cur, 2)
#define xor2(a, b) _mm512_xor_si512(a, b)
#define xor3(a, b, c) _mm512_ternarylogic_epi64(a, b, c, 0x96)
#define any_set(v) (_mm512_test_epi64_mask(v, v) != 0)
#define store(p, v) _mm512_store_si512((void *)(p), v)

#define on_1(cur, next) _mm512_alignr_epi8(on_16(cur, next), cur, 1)
#define table16(t) _mm512_broadcast_i32x4(_mm_load_si128((const __m128i *)(t)))
#define lookup(table, d) _mm512_shuffle_epi8(table, d)
#define load_const(p) _mm512_load_si512((const void *)(p))
/* (x & m) ^ t with t = y & n, and acc | (x & m), as vpternlog truth tables
 * of (first, second, third) = (0xF0, 0xCC, 0xAA). */
#define and_xor(x, m, y, n) _mm512_ternarylogic_epi64(x, m, _mm512_and_si512(y, n), 0x6A)
#define or_and(acc, x, m) _mm512_ternarylogic_epi64(acc, x, m, 0xF8)
#define half_on(v) _mm512_srli_epi16(v, 1)
#define splat(b) _mm512_set1_epi8((char)(b))

#include "fold_block.h"
#include "terms_block.h"

PATH_TARGET uint32_t fold_chunk_avx512(const unsigned char *recs, unsigned char *folded,
				       const unsigned char *text_mask)
{
	return fold_chunk_body(recs, folded, text_mask);
}

PATH_TARGET uint32_t terms_chunk_avx512(const unsigned char *recs,
					const struct scan_tables *tbl, uint32_t queue)
{
	return terms_chunk_body(recs, tbl, queue);
}
