/* The card's Toeplitz hash of a flow tuple by table: for a given key, the
 * hash of every value of every tuple byte at its place, so that the hash of
 * a tuple is one lookup and one exclusive or per byte. The receive roles'
 * check of every frame hashes each tuple twice (forward and reverse), which
 * the bit-by-bit rte_softrss costs several times over. */
#ifndef RXFAN_RSS_TABLE_H
#define RXFAN_RSS_TABLE_H

#include <stdint.h>

#define RXFAN_TUPLE_BYTES 12

struct rxfan_rss_table {
	uint32_t byte_hash[RXFAN_TUPLE_BYTES][256];
	/* The same bytes for a tuple and its reverse at once: the reverse
	 * holds the tuple's bytes at other places (the addresses swapped, the
	 * two ports swapped), so a byte's term in the reverse's hash is the
	 * entry of its place there. Low half: the term at the byte's place in
	 * the tuple; high half: at its place in the reverse. */
	uint64_t both_hashes[RXFAN_TUPLE_BYTES][256];
	uint32_t nb_bytes; /* 12 with hash length 96, 8 with 64 */
};

/* key in the card's order: key[0] holds the first 32 key bits, most
 * significant first, as written to 0x118. */
void rxfan_rss_table_build(struct rxfan_rss_table *t, const uint32_t key[4],
			   uint32_t hash_len_bits);

/* The hash of the four bytes of word w, most significant first, at tuple
 * byte first and the three after it. */
static inline uint32_t rxfan_rss_table_word(const struct rxfan_rss_table *t, uint32_t first,
					    uint32_t w)
{
	return t->byte_hash[first][w >> 24] ^ t->byte_hash[first + 1][(w >> 16) & 0xFF] ^
	       t->byte_hash[first + 2][(w >> 8) & 0xFF] ^ t->byte_hash[first + 3][w & 0xFF];
}

/* The tuple's bytes are taken in network order, word 0 first; hash length
 * 64 leaves out the ports. */
static inline uint32_t rxfan_rss_table_hash(const struct rxfan_rss_table *t,
					    const uint32_t tuple[3])
{
	uint32_t h = rxfan_rss_table_word(t, 0, tuple[0]) ^ rxfan_rss_table_word(t, 4, tuple[1]);

	if (t->nb_bytes > 8)
		h ^= rxfan_rss_table_word(t, 8, tuple[2]);
	return h;
}

static inline uint64_t rxfan_rss_table_both_word(const struct rxfan_rss_table *t,
						 uint32_t first, uint32_t w)
{
	return t->both_hashes[first][w >> 24] ^ t->both_hashes[first + 1][(w >> 16) & 0xFF] ^
	       t->both_hashes[first + 2][(w >> 8) & 0xFF] ^ t->both_hashes[first + 3][w & 0xFF];
}

/* The hashes of the tuple and of its reverse from one lookup per byte:
 * the tuple's in the low 32 bits, the reverse's in the high 32. */
static inline uint64_t rxfan_rss_table_hash_both(const struct rxfan_rss_table *t,
						 const uint32_t tuple[3])
{
	uint64_t h = rxfan_rss_table_both_word(t, 0, tuple[0]) ^
		     rxfan_rss_table_both_word(t, 4, tuple[1]);

	if (t->nb_bytes > 8)
		h ^= rxfan_rss_table_both_word(t, 8, tuple[2]);
	return h;
}

#endif
