/* The card's hash key, as its registers hold it: 128 bits in four words and
 * the hash length, its Toeplitz hash of a flow tuple, which of the checker's
 * rules it allows (symmetric or not, folding or not), and the text forms of
 * --key and --hash-len. */
#ifndef RSSCHECK_RSS_KEY_H
#define RSSCHECK_RSS_KEY_H

#include <stdint.h>

#include "tuple.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The 16-bit pattern 0x6D5A twice: the published symmetric RSS key word.
 * Because it repeats every 16 bits, swapping the addresses (a 32-bit move)
 * or the port halves (a 16-bit move) leaves the hash unchanged. */
#define RSS_SYMMETRIC_KEY 0x6D5A6D5Au

#define RSS_KEY_WORDS 4
#define RSS_HASH_LEN_PORTS 96	/* addresses and ports: words 0 to 2 */
#define RSS_HASH_LEN_ADDRS 64	/* addresses alone: words 0 and 1 */

/* Word 0 holds key bits 0 to 31, most significant first, and so on; input
 * bit i (bit 31 of tuple word 0 is i = 0) adds key bits i to i + 31, the
 * window that starts at bit i. So 96 input bits use key bits 0 to 126, and
 * 64 use bits 0 to 94. */
struct rss_key {
	uint32_t word[RSS_KEY_WORDS];
	unsigned hash_len_bits; /* RSS_HASH_LEN_PORTS or RSS_HASH_LEN_ADDRS */
};

/* What the card is loaded with by default, and what the checker judges by
 * without options: RSS_SYMMETRIC_KEY four times over, length 96. */
extern const struct rss_key rss_default_key;

/* The unmasked hash of t, bit by bit: the window of every set input bit
 * below the hash length, XORed. */
uint32_t rss_key_hash(const struct rss_key *key, const uint32_t t[TUPLE_WORDS]);

/* Whether every tuple and its reverse hash alike (unmasked). The hash is
 * linear, so this holds exactly when each input bit's window equals the
 * window of the bit that the reverse tuple moves it to. For length 96
 * that is: every key bit j from 0 to 126 but 31 and 63 equals bit j mod 16,
 * and bit 31 equals bit 63 (bit 127 is never used). For length 64: bit j
 * equals bit j + 32 for j from 0 to 62, i.e. word 1 equals word 0 and word
 * 2 but its last bit equals word 0 but its last bit (bits 95 to 127 are
 * never used). */
int rss_key_symmetric(const struct rss_key *key);

/* Whether the hash depends on the XOR of the tuple's six 16-bit words
 * alone, as the fold table (fold_table.h) needs: each input bit's window
 * equals that of the bit 16, 32, ... places on. For length 96: every key
 * bit from 0 to 126 equals bit j mod 16 (which makes the key symmetric). */
int rss_key_folds(const struct rss_key *key);

/* --key W0,W1,W2,W3: exactly four words of 1 to 8 hexadecimal digits (either
 * case), each with or without a leading 0x, separated by single commas,
 * nothing else. Fills key->word and returns 0, or -EINVAL leaving it alone. */
int rss_key_parse_words(const char *text, struct rss_key *key);

/* --hash-len: "96" or "64" exactly. Sets key->hash_len_bits and returns 0,
 * or -EINVAL leaving it alone. */
int rss_key_parse_hash_len(const char *text, struct rss_key *key);

#ifdef __cplusplus
}
#endif

#endif
