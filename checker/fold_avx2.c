/* The fast path in 32-byte vectors (AVX2): blocks of 32 records, 25 vectors
 * each. As in the SSE4.1 path, one pass decodes and packs, a second folds
 * with loads 4 to 20 bytes on: a shift across the two halves of a 32-byte
 * register costs two shuffles where a load costs none. */
#include <immintrin.h>

#include "fold_paths.h"

#define AVX2 __attribute__((target("avx2")))
#define WIDTH 32
#define BLOCK_BYTES (WIDTH * TUPLE_RECORD_LEN)
#define BLOCKS (FOLD_CHUNK_BYTES / BLOCK_BYTES)
#define BLOCK_GROUPS (WIDTH / FOLD_GROUP_RECORDS)

AVX2 static inline __m256i digits_of(const unsigned char *c)
{
	const __m256i v = _mm256_loadu_si256((const __m256i *)c);
	const __m256i letter = _mm256_cmpgt_epi8(v, _mm256_set1_epi8(0x60));

	return _mm256_sub_epi8(_mm256_sub_epi8(v, _mm256_set1_epi8(0x30)),
			       _mm256_and_si256(letter, _mm256_set1_epi8(0x57 - 0x30)));
}

AVX2 uint32_t fold_chunk_avx2(const unsigned char *recs, unsigned char *folded,
			      const unsigned char *text_mask)
{
	unsigned char packed[FOLD_CHUNK_BYTES + FOLD_SLACK] __attribute__((aligned(64)));
	__m256i d = digits_of(recs);
	uint32_t bad = 0;

	for (int b = 0; b < BLOCKS; b++) {
		__m256i high = _mm256_setzero_si256();

		for (int v = 0; v < TUPLE_RECORD_LEN; v++) {
			const int off = b * BLOCK_BYTES + v * WIDTH;
			const __m256i d_next = off + WIDTH < FOLD_CHUNK_BYTES
						       ? digits_of(recs + off + WIDTH)
						       : _mm256_setzero_si256();
			/* d two bytes on, its last two bytes from d_next. */
			const __m256i two_on = _mm256_alignr_epi8(
				_mm256_permute2x128_si256(d, d_next, 0x21), d, 2);

			if (v % 2 == 0)
				_mm_prefetch((const char *)recs + off + FOLD_PREFETCH_AHEAD,
					     _MM_HINT_T0);
			high = _mm256_or_si256(high, _mm256_and_si256(d, _mm256_load_si256(
						(const __m256i *)(text_mask + v * WIDTH))));
			_mm256_store_si256((__m256i *)(packed + off),
					   _mm256_or_si256(d, _mm256_slli_epi16(two_on, 4)));
			d = d_next;
		}
		if (!_mm256_testz_si256(high, high))
			bad |= ((1u << BLOCK_GROUPS) - 1) << (b * BLOCK_GROUPS);
	}
	/* Read by the last vector's loads; what they fold there is unused. */
	_mm256_store_si256((__m256i *)(packed + FOLD_CHUNK_BYTES), _mm256_setzero_si256());
	for (int off = 0; off < FOLD_CHUNK_BYTES; off += WIDTH) {
		const unsigned char *p = packed + off;
		__m256i s = _mm256_xor_si256(_mm256_load_si256((const __m256i *)p),
					     _mm256_loadu_si256((const __m256i *)(p + 4)));

		s = _mm256_xor_si256(s, _mm256_xor_si256(_mm256_loadu_si256((const __m256i *)(p + 8)),
							 _mm256_loadu_si256((const __m256i *)(p + 12))));
		s = _mm256_xor_si256(s, _mm256_xor_si256(_mm256_loadu_si256((const __m256i *)(p + 16)),
							 _mm256_loadu_si256((const __m256i *)(p + 20))));
		_mm256_store_si256((__m256i *)(folded + off), s);
	}
	return bad;
}
