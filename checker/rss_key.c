/* The card's 128-bit key: its hash by definition, the symmetry and fold
 * rules taken from that hash one input bit at a time, and the text forms
 * of the options that set it. */
#include "rss_key.h"

#include <errno.h>
#include <string.h>

const struct rss_key rss_default_key = {
	{RSS_SYMMETRIC_KEY, RSS_SYMMETRIC_KEY, RSS_SYMMETRIC_KEY, RSS_SYMMETRIC_KEY},
	RSS_HASH_LEN_PORTS,
};

/* Key bits i to i + 31, bit i most significant. */
static uint32_t key_window(const struct rss_key *key, unsigned i)
{
	const unsigned w = i / 32, shift = i % 32;

	if (shift == 0)
		return key->word[w];
	return key->word[w] << shift | key->word[w + 1] >> (32 - shift);
}

uint32_t rss_key_hash(const struct rss_key *key, const uint32_t t[TUPLE_WORDS])
{
	uint32_t acc = 0;

	for (unsigned i = 0; i < key->hash_len_bits; i++)
		if (t[i / 32] >> (31 - i % 32) & 1u)
			acc ^= key_window(key, i);
	return acc;
}

/* The hash of the tuple whose only set bit is input bit i. */
static uint32_t bit_hash(const struct rss_key *key, unsigned i)
{
	uint32_t t[TUPLE_WORDS] = {0, 0, 0};

	t[i / 32] = 0x80000000u >> (i % 32);
	return rss_key_hash(key, t);
}

/* The hash is linear over GF(2), so a property of the hash of every tuple
 * holds when it holds for each single input bit: checking the 96 of them
 * is the whole proof, and it follows the hash length by itself (bits past
 * it hash to 0). */
int rss_key_symmetric(const struct rss_key *key)
{
	for (unsigned i = 0; i < TUPLE_WORDS * 32; i++) {
		uint32_t t[TUPLE_WORDS] = {0, 0, 0}, r[TUPLE_WORDS];

		t[i / 32] = 0x80000000u >> (i % 32);
		reverse_tuple(t, r);
		if (rss_key_hash(key, t) != rss_key_hash(key, r))
			return 0;
	}
	return 1;
}

/* Bit i of the six 16-bit words' XOR is input bit 80 + i % 16 of a tuple
 * whose other words are 0, as the fold table is built. */
int rss_key_folds(const struct rss_key *key)
{
	for (unsigned i = 0; i < TUPLE_WORDS * 32; i++)
		if (bit_hash(key, i) != bit_hash(key, 80 + i % 16))
			return 0;
	return 1;
}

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

int rss_key_parse_words(const char *text, struct rss_key *key)
{
	uint32_t words[RSS_KEY_WORDS];
	const char *c = text;

	for (int w = 0; w < RSS_KEY_WORDS; w++) {
		int digits = 0;
		uint32_t v = 0;

		if (w > 0 && *c++ != ',')
			return -EINVAL;
		if (c[0] == '0' && (c[1] == 'x' || c[1] == 'X'))
			c += 2;
		for (int d; (d = hex_digit(*c)) >= 0; c++) {
			if (++digits > 8)
				return -EINVAL;
			v = v << 4 | (uint32_t)d;
		}
		if (digits == 0)
			return -EINVAL;
		words[w] = v;
	}
	if (*c != '\0')
		return -EINVAL;
	memcpy(key->word, words, sizeof(words));
	return 0;
}

int rss_key_parse_hash_len(const char *text, struct rss_key *key)
{
	if (strcmp(text, "96") == 0)
		key->hash_len_bits = RSS_HASH_LEN_PORTS;
	else if (strcmp(text, "64") == 0)
		key->hash_len_bits = RSS_HASH_LEN_ADDRS;
	else
		return -EINVAL;
	return 0;
}
