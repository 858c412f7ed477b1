/* The mapped ways of reading a dump log (log_file.h): mappings of 2 MiB
 * each, read in windows under a SIGBUS guard. Nothing is copied and the
 * memory in use stays the same whatever the size of the log. What lies
 * beyond the last whole record is read, and so is the whole log where it
 * cannot be mapped. */
#ifndef RSSCHECK_LOG_MAP_H
#define RSSCHECK_LOG_MAP_H

#include <stddef.h>
#include <stdint.h>

#include "log_file.h"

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

/* Installs the SIGBUS handler that turns a fault in a window being scanned
 * into a read error of that log: a log truncated while it is mapped raises
 * SIGBUS where its pages are gone. Any other SIGBUS ends the process as
 * before. Process-wide, so the program's main calls it once before the
 * scans start; 0, or a negative errno value. */
int log_map_catch_sigbus(void);

/* The step of log_file_scan_to for the two mapped ways: spans mapped one
 * after another, each read in windows, populated first when populate is
 * set. A window that cannot be read to its end (SIGBUS, or a log found
 * shorter than what was scanned) gives SCAN_READ_ERROR with bytes_read the
 * bytes of the log read until then: EIO when the log still holds the bytes
 * that faulted, ENODATA when it was truncated under the scan; a failing
 * record before that point is reported instead, as it would be by reading.
 * A span ends at stop, as well as at its multiple of 2 MiB. */
enum scan_status log_map_scan_to(struct log_file_scan *s, int populate, uint64_t stop,
				 struct scan_result *res);

#ifdef __cplusplus
}
#endif

#endif
