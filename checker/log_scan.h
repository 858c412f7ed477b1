/* Scan of one queue's dump log: every complete tuple record and its reverse
 * must hash to the queue; the scan stops at the first record that does not.
 * The log is pulled through a read function in large blocks, so the scan
 * works on a file, a pipe or a test's own reader alike. */
#ifndef RSSCHECK_LOG_SCAN_H
#define RSSCHECK_LOG_SCAN_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "toeplitz.h"
#include "tuple_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills buf with up to len bytes of the log and returns how many, 0 at the
 * end of the log, or a negative errno value when the read fails. */
typedef ssize_t (*log_read_fn)(void *ctx, void *buf, size_t len);

enum scan_status {
	SCAN_PASS = 0,		/* every complete record hashed to the queue */
	SCAN_FAIL = 1,		/* a record did not; it is in t, r, t_res, r_res */
	SCAN_READ_ERROR = 2,	/* the log could not be read to its end */
};

struct scan_result {
	enum scan_status status;
	uint64_t records;	/* complete records judged, a failing one included */
	uint64_t bytes_read;	/* bytes delivered by the reader */
	int read_errno;		/* SCAN_READ_ERROR: why the read failed */
	uint32_t t[TUPLE_WORDS];
	uint32_t r[TUPLE_WORDS];
	int32_t t_res;
	int32_t r_res;
};

/* For a record whose 24 characters all decode to digits 0 to 15 (0-9, the
 * six bytes after '9', a-f) no digit carries, so each character sets one
 * nibble of the tuple and, the hash being linear, adds a fixed term to the
 * masked hashes of the tuple and of its reverse. pair_hash[k][i] holds the
 * terms of characters 2k and 2k+1 together (bits 0-3 for the tuple, 4-7 for
 * its reverse), i being the two bytes as one host-order 16-bit load, or has
 * PAIR_CARRIES set when either digit carries; such a record goes to the
 * exact decoder. Only the entries of digit pairs are hot, a few KiB. */
#define PAIR_CARRIES 0x100u
#define TUPLE_TEXT_PAIRS (TUPLE_TEXT_LEN / 2)

struct scan_tables {
	struct hash_table hash;
	struct decode_table decode;
	uint16_t pair_hash[TUPLE_TEXT_PAIRS][65536];
};

void scan_tables_init(struct scan_tables *tbl, uint32_t key);

/* buf is the caller's scratch space, at least TUPLE_RECORD_LEN bytes; the
 * larger it is, the fewer reads. A trailing partial record is never judged. */
void scan_log(const struct scan_tables *tbl, int32_t queue,
	      log_read_fn read_fn, void *ctx, unsigned char *buf,
	      size_t buf_len, struct scan_result *res);

/* log_read_fn over a file descriptor (ctx points to the int). */
ssize_t fd_log_read(void *ctx, void *buf, size_t len);

#ifdef __cplusplus
}
#endif

#endif
