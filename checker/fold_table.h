/* The queue of a tuple record from the XOR of its six 16-bit words. Under a
 * key that repeats every 16 bits, as the default key does, input bit n
 * contributes the key rotated by n mod 16: the hash of a tuple depends only
 * on that XOR, and so does the hash of its reverse tuple, whose six words
 * are the same ones reordered. */
#ifndef RSSCHECK_FOLD_TABLE_H
#define RSSCHECK_FOLD_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FOLD_TABLE_ENTRIES 65536

/* A record whose 24 characters all decode to digits 0 to 15 without carry
 * folds to four nibbles, one per digit position within a 16-bit word: n0
 * (the most significant digit of each word) to n3. The fast paths leave
 * them as the low nibbles of four consecutive bytes, n0 first, which a
 * little-endian load reads as the 32-bit value folded. */
static inline uint32_t fold_index(uint32_t folded)
{
	/* n0 | n2 << 4 | n1 << 8 | n3 << 12, in three operations. */
	return (folded | folded >> 12) & 0xFFFFu;
}

/* queue[fold_index(folded)]: the hash, masked to a queue number, of any
 * tuple that folds so. */
struct fold_table {
	uint8_t queue[FOLD_TABLE_ENTRIES];
};

struct rss_key;

/* key must fold (rss_key_folds); for any other key the hash does not
 * depend on the XOR of the words alone. */
void fold_table_init(struct fold_table *ft, const struct rss_key *key);

/* The nibbles of the 16-bit XOR of a tuple's six words, as fold_index
 * packs them: for the tests, which check the table against sw_hash. */
uint32_t fold_index_of_xor(uint32_t word_xor);

#ifdef __cplusplus
}
#endif

#endif
