/* The record of a dump log: one flow tuple's three words as 24 lowercase
 * hexadecimal digits, most significant first, and a line feed. The writer
 * is inline, as the card's and rxfan's receive paths call it per frame. */
#ifndef CONTRACT_RECORD_H
#define CONTRACT_RECORD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CONTRACT_TUPLE_WORDS 3
#define CONTRACT_RECORD_DIGITS 24
#define CONTRACT_RECORD_SIZE 25
/* The digits a record is written in, by their value. */
#define CONTRACT_RECORD_DIGIT_CHARS "0123456789abcdef"

static inline void contract_record_put(char out[CONTRACT_RECORD_SIZE],
				       const uint32_t tuple[CONTRACT_TUPLE_WORDS])
{
	static const char digits[] = CONTRACT_RECORD_DIGIT_CHARS;

	for (int w = 0; w < CONTRACT_TUPLE_WORDS; w++)
		for (int i = 0; i < 8; i++)
			out[8 * w + i] = digits[(tuple[w] >> (28 - 4 * i)) & 15];
	out[CONTRACT_RECORD_DIGITS] = '\n';
}

/* Reads one record as the writer makes it: 24 lowercase hexadecimal
 * digits, then a line feed. Returns 0 with the tuple in t, or -EINVAL
 * leaving t alone. */
int contract_record_get(const char in[CONTRACT_RECORD_SIZE], uint32_t t[CONTRACT_TUPLE_WORDS]);

#ifdef __cplusplus
}
#endif

#endif
