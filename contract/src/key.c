/* The key grammar and the hash lengths, parsed. */
#include "contract/key.h"

#include <errno.h>
#include <string.h>

/* Turns text into numbers for the caller, who gets a value only once the whole text has passed: on
   -EINVAL the output keeps what it held. */
static int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

int contract_key_parse(const char *text, uint32_t key[CONTRACT_KEY_WORDS])
{
	uint32_t words[CONTRACT_KEY_WORDS];
	const char *c = text;

	for (unsigned w = 0; w < CONTRACT_KEY_WORDS; w++) {
		unsigned digits = 0;
		uint32_t v = 0;

		/* Text that ends too early stops here at its NUL, before the advanced pointer is read. */
		if (w > 0 && *c++ != ',')
			return -EINVAL;
		/* The prefix is optional for each word, and "0x" alone fails below for want of digits. */
		if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X'))
			c += 2;
		for (int d; (d = hex_digit(*c)) >= 0; c++) {
			/* Leading zeros count too, so the limit is on length, not value. */
			if (++digits > CONTRACT_KEY_WORD_DIGITS)
				return -EINVAL;
			v = v << 4 | (uint32_t)d;
		}
		if (digits == 0)
			return -EINVAL;
		words[w] = v;
	}
	if (*c != '\0')
		return -EINVAL;
	memcpy(key, words, sizeof(words));
	return 0;
}

int contract_hash_len_parse(const char *text, uint32_t *bits)
{
	if (strcmp(text, "96") == 0)
		*bits = CONTRACT_HASH_LEN_PORTS;
	else if (strcmp(text, "64") == 0)
		*bits = CONTRACT_HASH_LEN_ADDRS;
	else
		return -EINVAL;
	return 0;
}
