/* Scan of one queue's dump log: every complete tuple record and its reverse
 * must hash to the queue; the scan stops at the first record that does not.
 * The records are judged (judge.h) in chunks by a fast path chosen for the
 * CPU, and one by one by the exact decoder and hash wherever the fast path
 * cannot vouch for them. The log comes through a read function in large blocks
 * (scan_log), so that a file, a pipe or a test's own reader are read alike,
 * or, for a regular file, by one of the ways of log_file.h. */
#ifndef RSSCHECK_LOG_SCAN_H
#define RSSCHECK_LOG_SCAN_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "judge.h"
#include "tuple_record.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Fills buf with up to len bytes of the log and returns how many, 0 at the
 * end of the log, or a negative errno value when the read fails. */
typedef ssize_t (*log_read_fn)(void *ctx, void *buf, size_t len);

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
