/* Toeplitz RSS hash of a flow tuple under a rotating 32-bit key, and the
 * reverse tuple of the opposite direction of the same flow. */
#ifndef RSSCHECK_TOEPLITZ_H
#define RSSCHECK_TOEPLITZ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The 16-bit pattern 0x6D5A twice: the published symmetric RSS key. Because
 * it repeats every 16 bits, swapping the addresses (a 32-bit move) or the
 * port halves (a 16-bit move) leaves the hash unchanged. */
#define RSS_SYMMETRIC_KEY 0x6D5A6D5Au
#define RSS_QUEUE_COUNT 16
#define RSS_QUEUE_MASK (RSS_QUEUE_COUNT - 1)

/* Words of a flow tuple: first address, second address, port pair (first
 * port in the upper half). */
#define TUPLE_WORDS 3
#define TUPLE_BYTES (TUPLE_WORDS * 4)

/* Bit-by-bit hash: input bit n (bit 31 of word 0 is n = 0) contributes the
 * key rotated left by n mod 32. Any key, any mask. */
uint32_t sw_hash(const uint32_t t[TUPLE_WORDS], uint32_t key, uint32_t mask);

/* r = the tuple with the addresses swapped and the port halves exchanged. */
void reverse_tuple(const uint32_t t[TUPLE_WORDS], uint32_t r[TUPLE_WORDS]);

struct rss_key;

/* The hash is linear over GF(2), so it is the XOR of one contribution per
 * input byte: byte_hash[p][b] is the unmasked hash of a tuple whose only
 * non-zero byte is b at position p (word p / 4, most significant first). */
struct hash_table {
	uint32_t byte_hash[TUPLE_BYTES][256];
};

/* The tables of the card's key (rss_key.h): for the default key, sw_hash
 * with RSS_SYMMETRIC_KEY. */
void hash_table_init(struct hash_table *tbl, const struct rss_key *key);

static inline uint32_t table_hash(const struct hash_table *tbl,
				  const uint32_t t[TUPLE_WORDS], uint32_t mask)
{
	uint32_t acc = 0;

	for (int w = 0; w < TUPLE_WORDS; w++) {
		const uint32_t (*row)[256] = &tbl->byte_hash[w * 4];

		acc ^= row[0][t[w] >> 24] ^ row[1][(t[w] >> 16) & 0xff] ^
		       row[2][(t[w] >> 8) & 0xff] ^ row[3][t[w] & 0xff];
	}
	return acc & mask;
}

#ifdef __cplusplus
}
#endif

#endif
