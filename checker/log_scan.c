/* Scan of one queue's dump log through a read function, in large blocks;
 * the records and verdict are those of the 25-byte record-by-record
 * reading. */
#include "log_scan.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

ssize_t fd_log_read(void *ctx, void *buf, size_t len)
{
	int fd = *(const int *)ctx;

	for (;;) {
		ssize_t n = read(fd, buf, len);

		if (n >= 0)
			return n;
		if (errno != EINTR)
			return -errno;
	}
}

void scan_log(const struct scan_tables *tbl, int32_t queue,
	      log_read_fn read_fn, void *ctx, unsigned char *buf,
	      size_t buf_len, struct scan_result *res)
{
	size_t have = 0;

	memset(res, 0, sizeof(*res));
	res->status = SCAN_PASS;
	for (;;) {
		ssize_t n = read_fn(ctx, buf + have, buf_len - have);
		size_t count, judged;

		if (n < 0) {
			/* Passing on what was read so far would report a log
			 * that was never read to its end as clean. */
			res->status = SCAN_READ_ERROR;
			res->read_errno = (int)-n;
			return;
		}
		if (n == 0)
			return; /* what is left in buf is a partial record */
		res->bytes_read += (uint64_t)n;
		have += (size_t)n;
		count = have / TUPLE_RECORD_LEN;
		judged = judge_records(tbl, queue, buf, count, res);
		if (judged < count) {
			res->status = SCAN_FAIL;
			res->records += judged + 1;
			return;
		}
		res->records += count;
		/* Keep the start of a record that straddles two reads. */
		memmove(buf, buf + count * TUPLE_RECORD_LEN,
			have - count * TUPLE_RECORD_LEN);
		have -= count * TUPLE_RECORD_LEN;
	}
}
