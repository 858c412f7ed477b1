/* Scan of a dump log that is a regular file, through windows of a few MiB
 * mapped one at a time and unmapped behind the scan: nothing is copied and
 * the memory in use stays the same whatever the size of the log. What lies
 * beyond the last whole window is read, and so is the whole log where it
 * cannot be mapped. */
#ifndef RSSCHECK_LOG_MAP_H
#define RSSCHECK_LOG_MAP_H

#include <stddef.h>
#include <stdint.h>

#include "log_scan.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The default window: 20 units of 25 pages, 2,048,000 bytes with 4 KiB
 * pages. A unit is a whole number of pages and of records, so that every
 * window starts at a record. */
#define LOG_MAP_WINDOW_UNITS 20

struct log_map_options {
	size_t window_units;	/* 0: LOG_MAP_WINDOW_UNITS */
	/* Called with each window once it is mapped and before it is read. */
	void (*after_map)(void *ctx, uint64_t offset, size_t len);
	void *ctx;
};

/* Installs the SIGBUS handler that turns a fault in a window being scanned
 * into a read error of that log: a log truncated while it is mapped raises
 * SIGBUS where its pages are gone. Any other SIGBUS ends the process as
 * before. Process-wide, so the program's main calls it once before the
 * scans start; 0, or a negative errno value. */
int log_map_catch_sigbus(void);

/* Scans the log open on fd as scan_log does, with the same result, records
 * and offsets. A window that cannot be read to its end (SIGBUS, or a log
 * found shorter than what was scanned) gives SCAN_READ_ERROR with
 * bytes_read the bytes of the log read until then: EIO when the log still
 * holds the bytes that faulted, ENODATA when it was truncated under the
 * scan. A failing record before that point is reported instead, as it
 * would be by reading. buf and buf_len serve the reads, as for scan_log;
 * opts may be NULL. */
void scan_mapped_log(const struct scan_tables *tbl, int32_t queue, int fd,
		     unsigned char *buf, size_t buf_len,
		     const struct log_map_options *opts, struct scan_result *res);

#ifdef __cplusplus
}
#endif

#endif
