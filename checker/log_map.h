/* Scan of a dump log that is a regular file, through mappings of 2 MiB
 * each: nothing is copied and the memory in use stays the same whatever the
 * size of the log. What lies beyond the last whole record is read, and so
 * is the whole log where it cannot be mapped. */
#ifndef RSSCHECK_LOG_MAP_H
#define RSSCHECK_LOG_MAP_H

#include <stddef.h>
#include <stdint.h>

#include "log_scan.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The default span: each mapping covers the 2 MiB of the log that start at
 * a multiple of 2 MiB, and the page past them that holds the end of the
 * record cut there. A fault maps the whole page-cache folio that holds its
 * page (up to 2 MiB on x86-64) but never past its mapping, and folios lie
 * at multiples of their size in the file, so these fit the mappings
 * whole: a worker has at most one span resident, 32 MiB and 16 pages for
 * sixteen whatever the CPU count. (Windows of 3 MB in mappings of 197 MB had up to
 * 78 MiB resident: each fault mapped folios far past the window, and a
 * smaller window only bounds what lies behind the scan, never what the
 * kernel maps ahead of it.) The price is a mapping and an unmapping per
 * span, each under the address space's lock. */
#define LOG_MAP_SPAN_BYTES (2u << 20)

/* The tests' geometry: windows of window_units units of 25 pages (a whole
 * number of pages and of records, so that every window starts at a record),
 * each window's pages dropped behind the scan, in spans of span_windows
 * windows. By default a span is one window. */
struct log_map_options {
	size_t window_units;	/* 0: a span is one window */
	size_t span_windows;	/* 0: spans of LOG_MAP_SPAN_BYTES */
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
