/* Judging records in memory: the tables built once for the key, the fast
 * path they put the scans on, and the verdict on a run of whole 25-byte
 * records. Every scan of a log (log_scan.h, log_file.h) judges through
 * this. A record passes when its tuple's hash selects the queue, and so
 * does its reverse tuple's where the key is symmetric; under a key that is
 * not, each record is judged by its own hash alone. */
#ifndef RSSCHECK_JUDGE_H
#define RSSCHECK_JUDGE_H

#include <stddef.h>
#include <stdint.h>

#include "fold_table.h"
#include "rss_key.h"
#include "terms_table.h"
#include "toeplitz.h"
#include "tuple_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The verdict on records, and the record that failed: what a judge and
 * every scan of a log (log_scan.h) give back. */
enum scan_status {
	SCAN_PASS = 0,		/* every complete record hashed to the queue */
	SCAN_FAIL = 1,		/* a record did not; it is in t, r, t_res, r_res */
	SCAN_READ_ERROR = 2,	/* the log could not be read to its end */
};

struct scan_result {
	enum scan_status status;
	uint64_t records;	/* complete records judged, a failing one included */
	uint64_t bytes_read;	/* bytes of the log delivered before the end or
				 * the failure */
	int read_errno;		/* SCAN_READ_ERROR: why the read failed */
	uint32_t t[TUPLE_WORDS];
	uint32_t r[TUPLE_WORDS];
	int32_t t_res;
	int32_t r_res;
};

/* The fast paths, from the plainest to the widest. Each gives the verdict
 * of the exact path on every input. */
enum scan_path {
	SCAN_PATH_SCALAR,	/* 64-bit words, any CPU */
	SCAN_PATH_SSE4,		/* SSE4.1 */
	SCAN_PATH_AVX2,		/* AVX2 */
	SCAN_PATH_AVX512,	/* AVX-512 F and BW */
	SCAN_PATH_COUNT,
};

struct scan_tables {
	struct hash_table hash;		/* the exact path */
	struct decode_table decode;	/* the exact path */
	struct fold_table fold;		/* the fast paths, where the key folds */
	struct terms_table terms;	/* the fast paths, where it does not */
	unsigned char text_mask[64 * TUPLE_RECORD_LEN] __attribute__((aligned(64)));
	enum scan_path path;
	int symmetric;	/* rss_key_symmetric: the reverse tuple is judged too */
	int folds;	/* rss_key_folds: the fast paths fold */
};

/* Builds the tables for key and picks the widest path this CPU runs. */
void scan_tables_init(struct scan_tables *tbl, const struct rss_key *key);

/* Whether this CPU (and its operating system) runs the path. */
int scan_path_supported(enum scan_path path);
const char *scan_path_name(enum scan_path path);

/* Puts the scans that use tbl on the path given: 0, or -ENOTSUP when the
 * CPU lacks the path's instructions (the path is then left unchanged). */
int scan_tables_use_path(struct scan_tables *tbl, enum scan_path path);

/* Judges count records of 25 bytes at recs in order. Returns the index of
 * the first failing record, whose details then go to res (t, r, t_res,
 * r_res), or count when all pass. */
size_t judge_records(const struct scan_tables *tbl, int32_t queue,
		     const unsigned char *recs, size_t count, struct scan_result *res);

#ifdef __cplusplus
}
#endif

#endif
