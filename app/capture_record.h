/* One --capture record, the 24 lowercase hexadecimal digits of a flow tuple's
 * three words and a line feed, as the receive roles write it into a block:
 * with byte shuffles where the CPU has them (SSSE3, in the x86 baseline
 * DPDK is built for), digit by digit otherwise. */
#ifndef RXFAN_CAPTURE_RECORD_H
#define RXFAN_CAPTURE_RECORD_H

#include <stdint.h>

#include "contract/record.h"

#ifdef __SSSE3__
#include <tmmintrin.h>
#endif

static inline void rxfan_capture_put_record(char out[CONTRACT_RECORD_SIZE],
					    const uint32_t tuple[3])
{
#ifdef __SSSE3__
	/* The twelve bytes in the order of their digits, most significant
	 * first; each then splits into its two nibbles, and each nibble picks
	 * its digit from a table of sixteen. The tuple is read word by word:
	 * a 16-byte load could reach past the caller's array. */
	const __m128i words = _mm_setr_epi32((int)tuple[0], (int)tuple[1], (int)tuple[2], 0);
	const __m128i bytes = _mm_shuffle_epi8(
		words, _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, -1, -1, -1, -1));
	const __m128i nibble = _mm_set1_epi8(0x0F);
	const __m128i high = _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble);
	const __m128i low = _mm_and_si128(bytes, nibble);
	const __m128i digits = _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a',
					     'b', 'c', 'd', 'e', 'f');

	_mm_storeu_si128((__m128i *)out, _mm_shuffle_epi8(digits, _mm_unpacklo_epi8(high, low)));
	_mm_storel_epi64((__m128i *)(out + 16),
			 _mm_shuffle_epi8(digits, _mm_unpackhi_epi8(high, low)));
	out[CONTRACT_RECORD_DIGITS] = '\n';
#else
	contract_record_put(out, tuple);
#endif
}

#endif
