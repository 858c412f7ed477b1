/* Scan of a dump log that is a regular file, by one of the ways of reading
 * it: into a small buffer, or through mapped windows of the page cache.
 * Every way gives the result, records and offsets of reading the log from
 * its start to its end, and follows the same rules: a log that grows while
 * it is scanned is followed, and one that shrinks, under the scan or ahead
 * of it, is a read error where its data ran out; the memory in use stays
 * the same whatever the size of the log. A scan may change ways at any
 * record, which is how rsscheck times them on the logs themselves. */
#ifndef RSSCHECK_LOG_FILE_H
#define RSSCHECK_LOG_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "log_scan.h"

#ifdef __cplusplus
extern "C" {
#endif

enum read_way {
	/* pread into the caller's buffer, which stays in the core's cache:
	 * each byte is copied once, with nothing to set up or tear down. */
	READ_WAY_PREAD,
	/* Mapped spans of 2 MiB (log_map.h): nothing copied, a page fault
	 * wherever the kernel has not mapped the page yet. */
	READ_WAY_WINDOW,
	/* The same spans with each window's page tables filled in one call
	 * before it is read, as MAP_POPULATE fills a mapping's. */
	READ_WAY_POPULATE,
	READ_WAY_COUNT,
};

/* "pread", "window", "populate"; "unknown" for anything else. */
const char *read_way_name(enum read_way way);

/* The way named text (as read_way_name gives it): 0, or -EINVAL. */
int read_way_parse(const char *text, enum read_way *way);

/* The tests' geometry: windows of window_units units of 25 pages (a whole
 * number of pages and of records, so that every window starts at a record),
 * in spans of span_windows windows, and reads of the buffer's length. By
 * default a span is one window. */
struct log_file_options {
	size_t window_units;	/* 0: a span is one window */
	size_t span_windows;	/* 0: spans of LOG_MAP_SPAN_BYTES */
	/* Called with each window (its file offset and length) once it is
	 * mapped and before it is read, and with each read's offset and
	 * length before the read. */
	void (*on_window)(void *ctx, uint64_t offset, size_t len);
	void *ctx;
};

/* A scan in progress. Its position is res->records whole records on. */
struct log_file_scan {
	const struct scan_tables *tbl;
	int32_t queue;
	int fd;
	unsigned char *buf;	/* at least TUPLE_RECORD_LEN bytes */
	size_t buf_len;
	const struct log_file_options *opts;	/* may be NULL */
	size_t page;
	uint64_t size_at_start;
	uint64_t size;		/* the size last seen */
	int at_end;		/* the last read or size found no whole record more */
};

/* Begins the scan of the log open on fd; res is reset to a passing scan of
 * nothing. buf serves the reads; opts may be NULL. */
void log_file_start(struct log_file_scan *s, const struct scan_tables *tbl, int32_t queue,
		    int fd, unsigned char *buf, size_t buf_len,
		    const struct log_file_options *opts, struct scan_result *res);

/* Judges the records from the scan's position on by way, until the
 * position reaches stop or the end of the log, and sets s->at_end at the
 * end. Returns SCAN_PASS, or SCAN_FAIL or SCAN_READ_ERROR with res filled
 * in; the scan is then over. */
enum scan_status log_file_scan_to(struct log_file_scan *s, enum read_way way, uint64_t stop,
				  struct scan_result *res);

/* Ends a scan that passed so far: reads what is left (a partial record at
 * the end, whatever was written since, or the whole log where its size says
 * nothing, as a file of /proc reports 0) and fails a log that is shorter
 * now than at the start of the scan, whose lost records were never judged
 * (ENODATA at the bytes read). */
void log_file_finish(struct log_file_scan *s, struct scan_result *res);

/* The whole scan of the log open on fd by one way: start, scan to the end,
 * finish. A read that fails gives SCAN_READ_ERROR with bytes_read the bytes
 * of the log read until then: EIO (or the read's errno) when the log still
 * holds the bytes that could not be read, ENODATA when it was truncated
 * under the scan. A failing record before that point is reported instead. */
void scan_log_file(const struct scan_tables *tbl, int32_t queue, int fd, unsigned char *buf,
		   size_t buf_len, enum read_way way, const struct log_file_options *opts,
		   struct scan_result *res);

/* For the mapped ways: the log's size now, or fallback when it cannot be
 * had; and the pread way's step, which reads what they cannot map. */
uint64_t log_file_size(int fd, uint64_t fallback);
enum scan_status log_file_read_to(struct log_file_scan *s, uint64_t stop,
				  struct scan_result *res);

#ifdef __cplusplus
}
#endif

#endif
