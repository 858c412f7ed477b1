/* The fast path in 32-byte vectors (AVX2), blocks of 32 records: the fold
 * and the digit terms. A shift across the two 16-byte halves is one
 * vperm2i128 (the shift by 16) and one vpalignr on it. */
#include <immintrin.h>

/* The block headers included below take their vector type, width and operations from these names,
   so the definitions must come before the includes. */
#define VEC __m256i
#define WIDTH 32
/* Enables AVX2 per function, so the CPU must be known to have it before either chunk function is
   called. */
#define PATH_TARGET __attribute__((target("avx2")))

PATH_TARGET static inline VEC zero(void)
{
	return _mm256_setzero_si256();
}

/* Letters lose 0x57 and other bytes 0x30: '5' (0x35) gives 5, 'a' (0x61) gives 10. *high is only
   ORed into, so masked bits from earlier calls stay set. */
PATH_TARGET static inline VEC digits_of(const unsigned char *c, const unsigned char *mask,
					 VEC *high)
{
	const VEC v = _mm256_loadu_si256((const VEC *)c);
	const VEC letter = _mm256_cmpgt_epi8(v, _mm256_set1_epi8(0x60));
	const VEC d = _mm256_sub_epi8(_mm256_sub_epi8(v, _mm256_set1_epi8(0x30)),
				      _mm256_and_si256(letter, _mm256_set1_epi8(0x57 - 0x30)));

	*high = _mm256_or_si256(*high, _mm256_and_si256(d, _mm256_load_si256((const VEC *)mask)));
	return d;
}

#define on_16(cur, next) _mm256_permute2x128_si256(cur, next, 0x21)
/* Byte i of the result is byte i + 2 of cur followed by next. */
#define on_2(cur, next) _mm256_alignr_epi8(on_16(cur, next), cur, 2)
#define on_4(cur, next) _mm256_alignr_epi8(on_16(cur, next), cur, 4)
#define on_8(cur, next) _mm256_alignr_epi8(on_16(cur, next), cur, 8)
#define xor2(a, b) _mm256_xor_si256(a, b)
#define xor3(a, b, c) _mm256_xor_si256(_mm256_xor_si256(a, b), c)
#define any_set(v) (!_mm256_testz_si256(v, v))
#define store(p, v) _mm256_store_si256((VEC *)(p), v)

#define on_1(cur, next) _mm256_alignr_epi8(on_16(cur, next), cur, 1)
/* The shuffle looks up within each 16-byte half, so both halves need the table. */
#define table16(t) _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)(t)))
#define lookup(table, d) _mm256_shuffle_epi8(table, d)
#define load_const(p) _mm256_load_si256((const VEC *)(p))
#define and_xor(x, m, y, n) _mm256_xor_si256(_mm256_and_si256(x, m), _mm256_and_si256(y, n))
#define or_and(acc, x, m) _mm256_or_si256(acc, _mm256_and_si256(x, m))
/* Shifts 16-bit lanes, so each upper byte's bit 0 lands in bit 7 of the byte below. */
#define half_on(v) _mm256_srli_epi16(v, 1)
#define splat(b) _mm256_set1_epi8((char)(b))

#include "fold_block.h"
#include "terms_block.h"

PATH_TARGET uint32_t fold_chunk_avx2(const unsigned char *recs, unsigned char *folded,
				     const unsigned char *text_mask)
{
	return fold_chunk_body(recs, folded, text_mask);
}

PATH_TARGET uint32_t terms_chunk_avx2(const unsigned char *recs, const struct scan_tables *tbl,
				      uint32_t queue)
{
	return terms_chunk_body(recs, tbl, queue);
}
