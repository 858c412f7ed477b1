/* Judging records: the fast path of the tables' choice over whole chunks,
 * then a lookup per record in the fold table where the key folds, or the
 * path's own sums of digit terms where it does not; the exact decoder and
 * hash for the groups of records that the fast path cannot vouch for (a
 * byte outside the digits, or a record of another queue) and for a tail
 * shorter than a chunk. The fast paths' table is here too. */
#include "judge.h"

#include <errno.h>
#include <string.h>

#include "fold_paths.h"

/* __builtin_cpu_supports also checks that the operating system saves the
 * wider registers; it takes a literal, hence a function per path, called
 * after __builtin_cpu_init. */
static int runs_anywhere(void)
{
	return 1;
}

static int runs_sse4(void)
{
	return __builtin_cpu_supports("sse4.1");
}

static int runs_avx2(void)
{
	return __builtin_cpu_supports("avx2");
}

static int runs_avx512(void)
{
	return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
}

const struct scan_path_info scan_path_table[SCAN_PATH_COUNT] = {
	[SCAN_PATH_SCALAR] = {"scalar", fold_chunk_scalar, terms_chunk_scalar, runs_anywhere,
			      "nothing", FOLD_GROUP_RECORDS},
	[SCAN_PATH_SSE4] = {"sse4", fold_chunk_sse4, terms_chunk_sse4, runs_sse4, "SSE4.1", 16},
	[SCAN_PATH_AVX2] = {"avx2", fold_chunk_avx2, terms_chunk_avx2, runs_avx2, "AVX2", 32},
	[SCAN_PATH_AVX512] = {"avx512", fold_chunk_avx512, terms_chunk_avx512, runs_avx512,
			      "AVX-512 F and BW", 64},
};

static int path_known(enum scan_path path)
{
	return path >= 0 && path < SCAN_PATH_COUNT;
}

int scan_path_supported(enum scan_path path)
{
	__builtin_cpu_init();
	return path_known(path) && scan_path_table[path].supported();
}

const char *scan_path_name(enum scan_path path)
{
	return path_known(path) ? scan_path_table[path].name : "unknown";
}

int scan_tables_use_path(struct scan_tables *tbl, enum scan_path path)
{
	if (!scan_path_supported(path))
		return -ENOTSUP;
	tbl->path = path;
	return 0;
}

_Static_assert(sizeof(((struct scan_tables *)0)->text_mask) == FOLD_MASK_BYTES,
	       "text_mask holds one block of 25 vectors of 64 bytes");
_Static_assert(TERMS_BLOCK_BYTES == FOLD_MASK_BYTES,
	       "the terms' masks hold one block of 25 vectors of 64 bytes");

void scan_tables_init(struct scan_tables *tbl, const struct rss_key *key)
{
	hash_table_init(&tbl->hash, key);
	decode_table_init(&tbl->decode);
	tbl->symmetric = rss_key_symmetric(key);
	tbl->folds = rss_key_folds(key);
	/* Only the tables of the fast path that the key takes are built. */
	if (tbl->folds)
		fold_table_init(&tbl->fold, key);
	else
		terms_table_init(&tbl->terms, key);
	for (int i = 0; i < (int)sizeof(tbl->text_mask); i++)
		tbl->text_mask[i] = i % TUPLE_RECORD_LEN == TUPLE_TEXT_LEN ? 0x00 : 0xF0;
	tbl->path = SCAN_PATH_SCALAR;
	for (int p = SCAN_PATH_COUNT - 1; p > SCAN_PATH_SCALAR; p--) {
		if (scan_path_supported((enum scan_path)p)) {
			tbl->path = (enum scan_path)p;
			break;
		}
	}
}

/* The exact path for one record: decoded word by word. Returns 1 when the
 * record fails, with its details in res. */
static int judge_exactly(const struct scan_tables *tbl, int32_t queue,
			 const unsigned char *rec, struct scan_result *res)
{
	uint32_t t[TUPLE_WORDS], r[TUPLE_WORDS];
	int32_t t_res, r_res;

	decode_record(&tbl->decode, rec, t);
	reverse_tuple(t, r);
	t_res = (int32_t)table_hash(&tbl->hash, t, RSS_QUEUE_MASK);
	r_res = (int32_t)table_hash(&tbl->hash, r, RSS_QUEUE_MASK);
	/* r_res is shown in a failing block whatever the key. */
	if (t_res == queue && (t_res == r_res || !tbl->symmetric))
		return 0;
	memcpy(res->t, t, sizeof(t));
	memcpy(res->r, r, sizeof(r));
	res->t_res = t_res;
	res->r_res = r_res;
	return 1;
}

/* Index of the first of count records that fails by the exact path, or
 * count. */
static size_t judge_each(const struct scan_tables *tbl, int32_t queue,
			 const unsigned char *recs, size_t count, struct scan_result *res)
{
	for (size_t i = 0; i < count; i++)
		if (judge_exactly(tbl, queue, recs + i * TUPLE_RECORD_LEN, res))
			return i;
	return count;
}

/* Whether every record of a group folds to the queue. */
static int group_passes(const struct fold_table *ft, uint32_t queue,
			const unsigned char *folded)
{
	uint32_t differ = 0;

	for (int i = 0; i < FOLD_GROUP_RECORDS; i++) {
		uint32_t nibbles;

		memcpy(&nibbles, folded + i * TUPLE_RECORD_LEN, sizeof(nibbles));
		differ |= ft->queue[fold_index(nibbles)] ^ queue;
	}
	return differ == 0;
}

/* The groups of a chunk that the fold cannot vouch for. */
static uint32_t fold_flags(const struct scan_tables *tbl, uint32_t queue,
			   const unsigned char *chunk)
{
	unsigned char folded[FOLD_CHUNK_BYTES] __attribute__((aligned(64)));
	uint32_t flagged = scan_path_table[tbl->path].fold_chunk(chunk, folded, tbl->text_mask);

	for (int g = 0; g < FOLD_GROUPS; g++)
		if (!(flagged >> g & 1) &&
		    !group_passes(&tbl->fold, queue,
				  folded + (size_t)g * FOLD_GROUP_RECORDS * TUPLE_RECORD_LEN))
			flagged |= 1u << g;
	return flagged;
}

size_t judge_records(const struct scan_tables *tbl, int32_t queue,
		     const unsigned char *recs, size_t count, struct scan_result *res)
{
	const terms_chunk_fn terms_chunk = scan_path_table[tbl->path].terms_chunk;
	size_t done = 0;

	for (; count - done >= FOLD_CHUNK_RECORDS; done += FOLD_CHUNK_RECORDS) {
		const unsigned char *chunk = recs + done * TUPLE_RECORD_LEN;
		const uint32_t flagged = tbl->folds ? fold_flags(tbl, (uint32_t)queue, chunk)
						    : terms_chunk(chunk, tbl, (uint32_t)queue);

		for (int g = 0; g < FOLD_GROUPS; g++) {
			const size_t off = (size_t)g * FOLD_GROUP_RECORDS * TUPLE_RECORD_LEN;
			size_t i;

			if (!(flagged >> g & 1))
				continue;
			i = judge_each(tbl, queue, chunk + off, FOLD_GROUP_RECORDS, res);
			if (i < FOLD_GROUP_RECORDS)
				return done + (size_t)g * FOLD_GROUP_RECORDS + i;
		}
	}
	return done + judge_each(tbl, queue, recs + done * TUPLE_RECORD_LEN, count - done, res);
}
