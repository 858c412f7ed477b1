/* The fast paths' common contract: each folds a chunk of 256 records into
 * one fold per record, and reports which groups of 16 records hold a
 * byte that it cannot decode exactly; or, for a key whose hash does not
 * fold, sums each record's digit terms (terms_table.h) and reports the
 * groups that hold such a byte or a record of another queue. Only the scan
 * (judge.c) and the paths themselves include this, and the tests and
 * benchmark that walk the paths' table. */
#ifndef RSSCHECK_FOLD_PATHS_H
#define RSSCHECK_FOLD_PATHS_H

#include <stdint.h>

#include "judge.h"
#include "tuple_record.h"

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the fast paths read characters little-endian"
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define FOLD_CHUNK_RECORDS 256
#define FOLD_CHUNK_BYTES (FOLD_CHUNK_RECORDS * TUPLE_RECORD_LEN)
#define FOLD_GROUP_RECORDS 16
#define FOLD_GROUPS (FOLD_CHUNK_RECORDS / FOLD_GROUP_RECORDS)

/* 64 records are 1600 bytes, 25 vectors of 64 bytes: the same pattern of
 * record ends repeats in every block of 25 vectors of any width (16, 32, 64
 * bytes). text_mask[i] is 0xF0 where byte i of such a block is one of the 24
 * characters of a record and 0 at its end-of-record byte. */
#define FOLD_MASK_BYTES (64 * TUPLE_RECORD_LEN)

/* Reads the FOLD_CHUNK_BYTES at recs, writes the fold of record r, its
 * four nibbles n0 to n3 (fold_table.h) as the low nibbles of folded[25 r]
 * to folded[25 r + 3], which a little-endian load of 32 bits reads as the
 * value fold_index takes (folded is 64-byte aligned and FOLD_CHUNK_BYTES
 * long; its other bytes are scratch), and returns bit g set for each group
 * g of 16 records in which some character is not 0-9, 0x3A-0x3F or a-f. A
 * digit is v - 0x30 for such a byte v up to 0x60 and v - 0x57 above, as
 * data_atoi has it; every other byte leaves a digit outside 0 to 15 and is
 * caught by its high nibble.
 *
 * The vector paths reach the fold without a step per record: with D the
 * digits in stream order, the XOR of D[x + 4 j] for j = 0 to 5 is, at the
 * first four bytes of a record, n0 to n3. (Packing each digit with the one
 * two places on first, so that the fold came as a 16-bit index, took two
 * more shuffles a vector than the table lookup's shift and OR take a
 * record, on a fold bound by shuffles.) */
typedef uint32_t (*fold_chunk_fn)(const unsigned char *recs, unsigned char *folded,
				  const unsigned char *text_mask);

uint32_t fold_chunk_scalar(const unsigned char *recs, unsigned char *folded,
			   const unsigned char *text_mask);
uint32_t fold_chunk_sse4(const unsigned char *recs, unsigned char *folded,
			 const unsigned char *text_mask);
uint32_t fold_chunk_avx2(const unsigned char *recs, unsigned char *folded,
			 const unsigned char *text_mask);
uint32_t fold_chunk_avx512(const unsigned char *recs, unsigned char *folded,
			   const unsigned char *text_mask);

/* Reads the FOLD_CHUNK_BYTES at recs and returns bit g set for each group
 * g of 16 records in which some character is not 0-9, 0x3A-0x3F or a-f, or
 * some record's own hash under the key of tbl does not select queue. */
typedef uint32_t (*terms_chunk_fn)(const unsigned char *recs, const struct scan_tables *tbl,
				   uint32_t queue);

uint32_t terms_chunk_scalar(const unsigned char *recs, const struct scan_tables *tbl,
			    uint32_t queue);
uint32_t terms_chunk_sse4(const unsigned char *recs, const struct scan_tables *tbl,
			  uint32_t queue);
uint32_t terms_chunk_avx2(const unsigned char *recs, const struct scan_tables *tbl,
			  uint32_t queue);
uint32_t terms_chunk_avx512(const unsigned char *recs, const struct scan_tables *tbl,
			    uint32_t queue);

/* One fast path as the scan picks it and its tests walk it. */
struct scan_path_info {
	const char *name;	/* scan_path_name */
	fold_chunk_fn fold_chunk;
	terms_chunk_fn terms_chunk;
	int (*supported)(void); /* whether this CPU and its system run it */
	const char *needs;	/* the instructions it uses, for messages */
	/* Records it decodes at once and so flags together: one block of 25
	 * vectors holds as many records as a vector has bytes; the scalar
	 * path decodes a group at a time. */
	unsigned block_records;
};

/* Indexed by enum scan_path. */
extern const struct scan_path_info scan_path_table[SCAN_PATH_COUNT];

/* How far ahead of the bytes being folded the paths prefetch: far enough
 * to cover the memory latency of a log that is mapped, not read. */
#define FOLD_PREFETCH_AHEAD 4096

#ifdef __cplusplus
}
#endif

#endif
