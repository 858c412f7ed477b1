/* Scan of a dump log that is a regular file, through windows of a few MiB
 * of a mapping, each window's pages dropped behind the scan: nothing is
 * copied and the memory in use stays the same whatever the size of the log.
 * The mapping covers a span of many windows, so that sixteen workers map
 * and unmap seldom. What lies beyond the last whole record is read, and so
 * is the whole log where it cannot be mapped. */
#ifndef RSSCHECK_LOG_MAP_H
#define RSSCHECK_LOG_MAP_H

#include <stddef.h>
#include <stdint.h>

#include "log_scan.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The default window: 10 units of 25 pages, 1,024,000 bytes with 4 KiB
 * pages. A fault maps the whole page-cache folio that holds the page, up
 * to 2 MiB on x86-64, which may reach past the window: a worker has up to
 * a window and a folio resident, about 3 MiB, under 50 MiB for sixteen
 * whatever the CPU count (with 3 MB windows it was up to 78 MiB on one CPU,
 * every worker stopped near the end of its window). Dropping a window's
 * pages stops every worker's CPU for a TLB flush, so the windows are as
 * large as the memory bound allows. A unit is a whole number of pages and
 * of records, so that every window starts at a record. */
#define LOG_MAP_WINDOW_UNITS 10
/* Windows of one mapping: 192 of the default, 197 MB of address space. */
#define LOG_MAP_SPAN_WINDOWS 192

struct log_map_options {
	size_t window_units;	/* 0: LOG_MAP_WINDOW_UNITS */
	size_t span_windows;	/* 0: LOG_MAP_SPAN_WINDOWS */
	/* Called with each window (its file offset and length) once it is
	 * mapped and before it is read. */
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
 * scan. So does a log that passed to its end but is shorter at the end of
 * the scan than at its start: it was cut where the scan had not yet come,
 * and the records it lost were never judged. A failing record before that
 * point is reported instead, as it would be by reading. buf and buf_len
 * serve the reads, as for scan_log; opts may be NULL. */
void scan_mapped_log(const struct scan_tables *tbl, int32_t queue, int fd,
		     unsigned char *buf, size_t buf_len,
		     const struct log_map_options *opts, struct scan_result *res);

#ifdef __cplusplus
}
#endif

#endif
