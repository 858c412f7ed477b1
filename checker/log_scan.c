/* Scan of one queue's dump log in large blocks, with table-driven decoding
 * and hashing; the records and verdict are those of the 25-byte
 * record-by-record reading. */
#include "log_scan.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

void scan_tables_init(struct scan_tables *tbl, uint32_t key)
{
	hash_table_init(&tbl->hash, key);
	decode_table_init(&tbl->decode);
}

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

/* Judges the first count records of buf; returns the index of the first
 * failing one (its details go to res), or count when all pass. */
static size_t judge_records(const struct scan_tables *tbl, int32_t queue,
			    const unsigned char *buf, size_t count,
			    struct scan_result *res)
{
	for (size_t i = 0; i < count; i++) {
		uint32_t t[TUPLE_WORDS], r[TUPLE_WORDS];
		int32_t t_res, r_res;

		decode_record(&tbl->decode, buf + i * TUPLE_RECORD_LEN, t);
		reverse_tuple(t, r);
		t_res = (int32_t)table_hash(&tbl->hash, t, RSS_QUEUE_MASK);
		r_res = (int32_t)table_hash(&tbl->hash, r, RSS_QUEUE_MASK);
		if (t_res != r_res || t_res != queue) {
			memcpy(res->t, t, sizeof(t));
			memcpy(res->r, r, sizeof(r));
			res->t_res = t_res;
			res->r_res = r_res;
			return i;
		}
	}
	return count;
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
