/* The fast path in 16-byte vectors (SSE4.1), blocks of 16 records: the fold
 * and the digit terms. palignr shifts a vector by any number of bytes,
 * taking them from the next one; a shift by 16 is the next vector itself. */
#include <immintrin.h>

#define VEC __m128i
#define WIDTH 16
#define PATH_TARGET __attribute__((target("sse4.1")))

PATH_TARGET static inline VEC zero(void)
{
	return _mm_setzero_si128();
}

PATH_TARGET static inline VEC digits_of(const unsigned char *c, const unsigned char *mask,
					 VEC *high)
{
	const VEC v = _mm_loadu_si128((const VEC *)c);
	const VEC letter = _mm_cmpgt_epi8(v, _mm_set1_epi8(0x60));
	const VEC d = _mm_sub_epi8(_mm_sub_epi8(v, _mm_set1_epi8(0x30)),
				   _mm_and_si128(letter, _mm_set1_epi8(0x57 - 0x30)));

	*high = _mm_or_si128(*high, _mm_and_si128(d, _mm_load_si128((const VEC *)mask)));
	return d;
}

#define on_2(cur, next) _mm_alignr_epi8(next, cur, 2)
#define on_4(cur, next) _mm_alignr_epi8(next, cur, 4)
#define on_8(cur, next) _mm_alignr_epi8(next, cur, 8)
#define on_16(cur, next) (next)
#define xor2(a, b) _mm_xor_si128(a, b)
#define xor3(a, b, c) _mm_xor_si128(_mm_xor_si128(a, b), c)
#define any_set(v) (!_mm_testz_si128(v, v))
#define store(p, v) _mm_store_si128((VEC *)(p), v)

#define on_1(cur, next) _mm_alignr_epi8(next, cur, 1)
#define table16(t) _mm_load_si128((const VEC *)(t))
#define lookup(table, d) _mm_shuffle_epi8(table, d)
#define load_const(p) _mm_load_si128((const VEC *)(p))
#define and_xor(x, m, y, n) _mm_xor_si128(_mm_and_si128(x, m), _mm_and_si128(y, n))
#define or_and(acc, x, m) _mm_or_si128(acc, _mm_and_si128(x, m))
#define half_on(v) _mm_srli_epi16(v, 1)
#define splat(b) _mm_set1_epi8((char)(b))

#include "fold_block.h"
#include "terms_block.h"

PATH_TARGET uint32_t fold_chunk_sse4(const unsigned char *recs, unsigned char *folded,
				     const unsigned char *text_mask)
{
	return fold_chunk_body(recs, folded, text_mask);
}

PATH_TARGET uint32_t terms_chunk_sse4(const unsigned char *recs, const struct scan_tables *tbl,
				      uint32_t queue)
{
	return terms_chunk_body(recs, tbl, queue);
}
