/* The fast path without vector instructions: each record's three 8-byte
 * words of characters decoded at once, byte by byte within a 64-bit word,
 * then folded, or hashed a byte at a time through the exact path's tables
 * where the key does not fold. */
#include <string.h>

#include "fold_paths.h"
#include "fold_table.h"

#define BYTES(v) (0x0101010101010101ull * (v))

/* Eight characters to eight digits. A digit of 0 to 15 never borrows from
 * the byte above; a byte that would is itself left with a high nibble, and
 * so is every lower byte outside the digits, which catches the first of
 * them however the borrows run above it. */
static inline uint64_t digits_of(uint64_t c, uint64_t *high)
{
	/* Bit 7 set for 0x61-0x7F: (c & 0x7F) + 0x1F cannot carry out of its
	 * byte, and bytes from 0x80 up are negative as data_atoi reads them. */
	const uint64_t letter = ((c & BYTES(0x7F)) + BYTES(0x1F)) & ~c & BYTES(0x80);
	const uint64_t d = c - BYTES(0x30) - (letter >> 7) * 0x27;

	*high |= d;
	return d;
}

uint32_t fold_chunk_scalar(const unsigned char *recs, unsigned char *folded,
			   const unsigned char *text_mask)
{
	uint32_t bad = 0;

	(void)text_mask; /* three 8-byte words hold exactly the 24 characters */
	for (int g = 0; g < FOLD_GROUPS; g++) {
		uint64_t high = 0;

		for (int i = 0; i < FOLD_GROUP_RECORDS; i++) {
			const size_t off = (size_t)(g * FOLD_GROUP_RECORDS + i) * TUPLE_RECORD_LEN;
			uint64_t w0, w1, w2, f;
			uint32_t nibbles;

			memcpy(&w0, recs + off, 8);
			memcpy(&w1, recs + off + 8, 8);
			memcpy(&w2, recs + off + 16, 8);
			f = digits_of(w0, &high) ^ digits_of(w1, &high) ^ digits_of(w2, &high);
			nibbles = (uint32_t)(f ^ f >> 32);
			memcpy(folded + off, &nibbles, sizeof(nibbles));
		}
		if (high & BYTES(0xF0))
			bad |= 1u << g;
	}
	return bad;
}

uint32_t terms_chunk_scalar(const unsigned char *recs, const struct scan_tables *tbl,
			    uint32_t queue)
{
	uint32_t bad = 0;

	for (int g = 0; g < FOLD_GROUPS; g++) {
		uint64_t high = 0;
		uint32_t differ = 0;

		for (int i = 0; i < FOLD_GROUP_RECORDS; i++) {
			const unsigned char *rec =
				recs + (size_t)(g * FOLD_GROUP_RECORDS + i) * TUPLE_RECORD_LEN;
			uint32_t hash = 0;

			for (int w = 0; w < TUPLE_WORDS; w++) {
				uint64_t c, d, bytes;

				memcpy(&c, rec + 8 * w, 8);
				d = digits_of(c, &high);
				/* Byte 2 k: digit 2 k, the more significant,
				 * and digit 2 k + 1: byte k of the word. */
				bytes = d << 4 | d >> 8;
				for (int k = 0; k < 4; k++)
					hash ^= tbl->hash.byte_hash[4 * w + k][bytes >> (16 * k) & 0xFF];
			}
			differ |= (hash & RSS_QUEUE_MASK) ^ queue;
		}
		if ((high & BYTES(0xF0)) || differ != 0)
			bad |= 1u << g;
	}
	return bad;
}
