/* The fast path in 64-byte vectors (AVX-512F and BW), blocks of 64 records.
 * valignd shifts a vector by whole 4-byte steps across its full width; a
 * shift by 2 is vpalignr, within 16-byte lanes, on the shift by 16. The
 * letters are a mask, and their digits a masked subtraction. */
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
#define pack(d, two_on) _mm512_or_si512(d, _mm512_slli_epi16(two_on, 4))
#define xor2(a, b) _mm512_xor_si512(a, b)
#define xor3(a, b, c) _mm512_ternarylogic_epi64(a, b, c, 0x96)
#define any_set(v) (_mm512_test_epi64_mask(v, v) != 0)
#define store(p, v) _mm512_store_si512((void *)(p), v)

#include "fold_block.h"

PATH_TARGET uint32_t fold_chunk_avx512(const unsigned char *recs, unsigned char *folded,
				       const unsigned char *text_mask)
{
	return fold_chunk_body(recs, folded, text_mask);
}
