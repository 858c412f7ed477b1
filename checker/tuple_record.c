/* Decoder of the 24 hexadecimal characters of a tuple record. */
#include "tuple_record.h"

static int32_t digit_value(unsigned char byte)
{
	/* Bytes from 0x80 up turn negative: 0xFF becomes -1, giving digit -49. */
	int32_t v = (int8_t)byte;

	return v <= 0x60 ? v - 0x30 : v - 0x57;
}

void data_atoi(const char *text, uint32_t t[TUPLE_WORDS])
{
	for (int i = 0; i < TUPLE_TEXT_LEN; i++) {
		uint32_t *word = &t[i / 8];

		*word = *word * 16u + (uint32_t)digit_value((unsigned char)text[i]);
	}
}

void decode_table_init(struct decode_table *tbl)
{
	/* Position 0 shifts by 28, position 7 by 0; casting before the shift makes negative digits
	   wrap as in data_atoi. */
	for (int i = 0; i < 8; i++)
		for (int b = 0; b < 256; b++)
			tbl->place[i][b] = (uint32_t)digit_value((unsigned char)b)
					   << (4 * (7 - i));
}
