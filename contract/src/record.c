/* The strict reader of a dump-log record: only what the writer makes. */
#include "contract/record.h"

#include <errno.h>

/* Packs eight digits into each word, most significant first, so digit 8 starts words[1]. t is
   written only after the closing newline has been checked. */
int contract_record_get(const char in[CONTRACT_RECORD_SIZE], uint32_t t[CONTRACT_TUPLE_WORDS])
{
	uint32_t words[CONTRACT_TUPLE_WORDS] = {0, 0, 0};

	for (int i = 0; i < CONTRACT_RECORD_DIGITS; i++) {
		const char c = in[i];
		uint32_t d;

		/* Uppercase digits are refused, unlike in key text. */
		if (c >= '0' && c <= '9')
			d = (uint32_t)(c - '0');
		else if (c >= 'a' && c <= 'f')
			d = (uint32_t)(c - 'a' + 10);
		else
			return -EINVAL;
		words[i / 8] = words[i / 8] << 4 | d;
	}
	if (in[CONTRACT_RECORD_DIGITS] != '\n')
		return -EINVAL;
	for (int w = 0; w < CONTRACT_TUPLE_WORDS; w++)
		t[w] = words[w];
	return 0;
}
