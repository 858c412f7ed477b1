/* Tuple records of a dump log: 24 hexadecimal characters (three words, most
 * significant digit first) and one end-of-record byte that is never read. */
#ifndef RSSCHECK_TUPLE_RECORD_H
#define RSSCHECK_TUPLE_RECORD_H

#include <stdint.h>

#include "toeplitz.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TUPLE_TEXT_LEN 24
#define TUPLE_RECORD_LEN 25

/* Decodes text[0..23] into t, eight characters per word. Nothing is
 * rejected: each byte, read as a signed 8-bit value v, is the digit v - 0x30
 * up to 0x60 and v - 0x57 above, so uppercase A-F give 17-22 and carry into
 * the digit above. Whatever t held before is shifted out. */
void data_atoi(const char *text, uint32_t t[TUPLE_WORDS]);

/* Eight rounds of word * 16 + digit, wrapping at 32 bits, equal the sum of
 * digit * 16^(7 - i): place[i][b] is that term for byte b at position i of a
 * word, so a word decodes with eight lookups and no branches. */
struct decode_table {
	uint32_t place[8][256];
};

void decode_table_init(struct decode_table *tbl);

static inline uint32_t decode_word(const struct decode_table *tbl,
				   const unsigned char *text)
{
	return tbl->place[0][text[0]] + tbl->place[1][text[1]] +
	       tbl->place[2][text[2]] + tbl->place[3][text[3]] +
	       tbl->place[4][text[4]] + tbl->place[5][text[5]] +
	       tbl->place[6][text[6]] + tbl->place[7][text[7]];
}

static inline void decode_record(const struct decode_table *tbl,
				 const unsigned char *text,
				 uint32_t t[TUPLE_WORDS])
{
	t[0] = decode_word(tbl, text);
	t[1] = decode_word(tbl, text + 8);
	t[2] = decode_word(tbl, text + 16);
}

#ifdef __cplusplus
}
#endif

#endif
