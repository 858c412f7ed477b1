/* The fast path in 16-byte vectors (SSE4.1): blocks of 16 records, 25
 * vectors each. One pass decodes the chunk and packs each digit with the
 * one two places on; a second folds the packed digits with loads 4 to 20
 * bytes on, so that no load waits on the store of a vector it straddles. */
#include <immintrin.h>

#include "fold_paths.h"

#define SSE4 __attribute__((target("sse4.1")))
#define WIDTH 16
#define BLOCK_BYTES (WIDTH * TUPLE_RECORD_LEN)
#define BLOCKS (FOLD_CHUNK_BYTES / BLOCK_BYTES)

SSE4 static inline __m128i digits_of(const unsigned char *c)
{
	const __m128i v = _mm_loadu_si128((const __m128i *)c);
	const __m128i letter = _mm_cmpgt_epi8(v, _mm_set1_epi8(0x60));

	return _mm_sub_epi8(_mm_sub_epi8(v, _mm_set1_epi8(0x30)),
			    _mm_and_si128(letter, _mm_set1_epi8(0x57 - 0x30)));
}

SSE4 uint32_t fold_chunk_sse4(const unsigned char *recs, unsigned char *folded,
			      const unsigned char *text_mask)
{
	unsigned char packed[FOLD_CHUNK_BYTES + FOLD_SLACK] __attribute__((aligned(64)));
	__m128i d = digits_of(recs);
	uint32_t bad = 0;

	for (int b = 0; b < BLOCKS; b++) {
		__m128i high = _mm_setzero_si128();

		for (int v = 0; v < TUPLE_RECORD_LEN; v++) {
			const int off = b * BLOCK_BYTES + v * WIDTH;
			const __m128i d_next = off + WIDTH < FOLD_CHUNK_BYTES
						       ? digits_of(recs + off + WIDTH)
						       : _mm_setzero_si128();
			const __m128i two_on = _mm_alignr_epi8(d_next, d, 2);

			if (v % 4 == 0)
				_mm_prefetch((const char *)recs + off + FOLD_PREFETCH_AHEAD,
					     _MM_HINT_T0);
			high = _mm_or_si128(high, _mm_and_si128(d, _mm_load_si128(
						(const __m128i *)(text_mask + v * WIDTH))));
			_mm_store_si128((__m128i *)(packed + off),
					_mm_or_si128(d, _mm_slli_epi16(two_on, 4)));
			d = d_next;
		}
		if (!_mm_testz_si128(high, high))
			bad |= 1u << b;
	}
	/* Read by the last vector's loads; what they fold there is unused. */
	_mm_store_si128((__m128i *)(packed + FOLD_CHUNK_BYTES), _mm_setzero_si128());
	_mm_store_si128((__m128i *)(packed + FOLD_CHUNK_BYTES + 16), _mm_setzero_si128());
	for (int off = 0; off < FOLD_CHUNK_BYTES; off += WIDTH) {
		const unsigned char *p = packed + off;
		__m128i s = _mm_xor_si128(_mm_load_si128((const __m128i *)p),
					  _mm_loadu_si128((const __m128i *)(p + 4)));

		s = _mm_xor_si128(s, _mm_xor_si128(_mm_loadu_si128((const __m128i *)(p + 8)),
						   _mm_loadu_si128((const __m128i *)(p + 12))));
		s = _mm_xor_si128(s, _mm_xor_si128(_mm_loadu_si128((const __m128i *)(p + 16)),
						   _mm_loadu_si128((const __m128i *)(p + 20))));
		_mm_store_si128((__m128i *)(folded + off), s);
	}
	return bad;
}
