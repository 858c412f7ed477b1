/* The scan of a regular-file log from its start to its end, the way of
 * reading by pread, and the ways' names. The mapped ways are in log_map.c. */
#include "log_file.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log_map.h"

static const char *const way_names[READ_WAY_COUNT] = {
	[READ_WAY_PREAD] = "pread",
	[READ_WAY_WINDOW] = "window",
	[READ_WAY_POPULATE] = "populate",
};

const char *read_way_name(enum read_way way)
{
	return way >= 0 && way < READ_WAY_COUNT ? way_names[way] : "unknown";
}

int read_way_parse(const char *text, enum read_way *way)
{
	for (int w = 0; w < READ_WAY_COUNT; w++) {
		if (strcmp(text, way_names[w]) == 0) {
			*way = (enum read_way)w;
			return 0;
		}
	}
	return -EINVAL;
}

uint64_t log_file_size(int fd, uint64_t fallback)
{
	struct stat st;

	return fstat(fd, &st) == 0 ? (uint64_t)st.st_size : fallback;
}

void log_file_start(struct log_file_scan *s, const struct scan_tables *tbl, int32_t queue,
		    int fd, unsigned char *buf, size_t buf_len,
		    const struct log_file_options *opts, struct scan_result *res)
{
	memset(s, 0, sizeof(*s));
	s->tbl = tbl;
	s->queue = queue;
	s->fd = fd;
	s->buf = buf;
	s->buf_len = buf_len;
	s->opts = opts;
	s->page = (size_t)sysconf(_SC_PAGESIZE);
	s->size = log_file_size(fd, 0);
	s->size_at_start = s->size;
	memset(res, 0, sizeof(*res));
	res->status = SCAN_PASS;
}

static ssize_t pread_retrying(int fd, void *buf, size_t len, uint64_t off)
{
	for (;;) {
		const ssize_t n = pread(fd, buf, len, (off_t)off);

		if (n >= 0 || errno != EINTR)
			return n;
	}
}

/* Reads of whole records of the buffer, each from the scan's position: the
 * bytes of a partial record at the end of one read are read again by the
 * next, so that nothing is moved within the buffer and the offset of every
 * read is that of a record. Ends at the first read that holds no whole
 * record: the end of the log as it stands. */
enum scan_status log_file_read_to(struct log_file_scan *s, uint64_t stop,
				  struct scan_result *res)
{
	const size_t len = s->buf_len / TUPLE_RECORD_LEN * TUPLE_RECORD_LEN;

	while (res->records * TUPLE_RECORD_LEN < stop) {
		const uint64_t off = res->records * TUPLE_RECORD_LEN;
		ssize_t n;
		size_t count, judged;

		if (s->opts != NULL && s->opts->on_window != NULL)
			s->opts->on_window(s->opts->ctx, off, len);
		n = pread_retrying(s->fd, s->buf, len, off);
		if (n < 0) {
			/* Passing on what was read so far would report a log
			 * that was never read to its end as clean. */
			res->status = SCAN_READ_ERROR;
			res->read_errno = errno;
			res->bytes_read = off;
			return SCAN_READ_ERROR;
		}
		res->bytes_read = off + (uint64_t)n;
		count = (size_t)n / TUPLE_RECORD_LEN;
		if (count == 0) {
			s->at_end = 1;
			return SCAN_PASS;
		}
		judged = judge_records(s->tbl, s->queue, s->buf, count, res);
		if (judged < count) {
			res->status = SCAN_FAIL;
			res->records += judged + 1;
			return SCAN_FAIL;
		}
		res->records += count;
	}
	return SCAN_PASS;
}

enum scan_status log_file_scan_to(struct log_file_scan *s, enum read_way way, uint64_t stop,
				  struct scan_result *res)
{
	if (way == READ_WAY_PREAD)
		return log_file_read_to(s, stop, res);
	return log_map_scan_to(s, way == READ_WAY_POPULATE, stop, res);
}

void log_file_finish(struct log_file_scan *s, struct scan_result *res)
{
	if (log_file_read_to(s, UINT64_MAX, res) != SCAN_PASS)
		return;
	if (log_file_size(s->fd, s->size_at_start) < s->size_at_start) {
		res->status = SCAN_READ_ERROR;
		res->read_errno = ENODATA;
	}
}

void scan_log_file(const struct scan_tables *tbl, int32_t queue, int fd, unsigned char *buf,
		   size_t buf_len, enum read_way way, const struct log_file_options *opts,
		   struct scan_result *res)
{
	struct log_file_scan s;

	log_file_start(&s, tbl, queue, fd, buf, buf_len, opts, res);
	if (log_file_scan_to(&s, way, UINT64_MAX, res) == SCAN_PASS)
		log_file_finish(&s, res);
}
