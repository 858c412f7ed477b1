/* Mapped spans over a dump log, read in windows, and the SIGBUS guard
 * around each scan of one. A worker arms its own thread's guard while it
 * reads a window; the handler, running on the faulting thread, jumps back
 * out of the scan when the fault lies in the mapping. */
#define _DEFAULT_SOURCE /* madvise(MADV_DONTNEED) */
#include "log_map.h"

#include <errno.h>
#include <setjmp.h>
#include <signal.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

/* The mapping being read, and where its read faulted: set by the handler,
 * read after the jump. */
struct window_guard {
	const unsigned char *start, *end;
	const unsigned char *volatile fault;
	sigjmp_buf env;
};

/* Initial-exec: the handler reads it without any call that could allocate. */
static _Thread_local struct window_guard *volatile armed_guard
	__attribute__((tls_model("initial-exec")));

static void on_sigbus(int sig, siginfo_t *si, void *uctx)
{
	struct window_guard *g = armed_guard;
	const unsigned char *addr = si->si_addr;
	struct sigaction dfl;

	(void)uctx;
	/* si_code > 0: raised by the kernel for this thread's own access. */
	if (g != NULL && si->si_code > 0 && addr >= g->start && addr < g->end) {
		g->fault = addr;
		siglongjmp(g->env, 1);
	}
	/* Not a read of an armed window: end as without the handler. */
	memset(&dfl, 0, sizeof(dfl));
	dfl.sa_handler = SIG_DFL;
	sigemptyset(&dfl.sa_mask);
	sigaction(sig, &dfl, NULL);
	raise(sig);
}

int log_map_catch_sigbus(void)
{
	struct sigaction sa;

	memset(&sa, 0, sizeof(sa));
	sa.sa_sigaction = on_sigbus;
	sa.sa_flags = SA_SIGINFO;
	sigemptyset(&sa.sa_mask);
	return sigaction(SIGBUS, &sa, NULL) == 0 ? 0 : -errno;
}

/* judge_records with the guard armed over its mapping: SCAN_PASS or
 * SCAN_FAIL with *judged set as judge_records returns it, or
 * SCAN_READ_ERROR when a read of the mapping faulted (at g->fault). */
static enum scan_status judge_guarded(struct window_guard *g, const struct scan_tables *tbl,
				      int32_t queue, const unsigned char *recs, size_t count,
				      struct scan_result *res, size_t *judged)
{
	/* The signal mask is saved, so that SIGBUS is unblocked again after a
	 * jump out of its handler. */
	if (sigsetjmp(g->env, 1) != 0) {
		armed_guard = NULL;
		atomic_signal_fence(memory_order_seq_cst);
		return SCAN_READ_ERROR;
	}
	armed_guard = g;
	atomic_signal_fence(memory_order_seq_cst);
	*judged = judge_records(tbl, queue, recs, count, res);
	atomic_signal_fence(memory_order_seq_cst);
	armed_guard = NULL;
	return *judged < count ? SCAN_FAIL : SCAN_PASS;
}

static uint64_t min_u64(uint64_t a, uint64_t b)
{
	return a < b ? a : b;
}

/* Judges the count records that start at file offset off, mapped at recs
 * within the guard's mapping, which starts at file offset base. Returns
 * SCAN_PASS when they all pass, SCAN_FAIL at a failing record (records
 * counted, details in res), or SCAN_READ_ERROR at a read error (res filled
 * in). Where a read faults, or the log turns out shorter than what was
 * judged, the records before that point are judged again, so that a failing
 * record among them wins as it does when reading; each round judges fewer
 * records, so the loop ends. */
static enum scan_status judge_window(const struct scan_tables *tbl, int32_t queue, int fd,
				     struct window_guard *g, uint64_t base, uint64_t off,
				     const unsigned char *recs, size_t count,
				     struct scan_result *res)
{
	size_t n = count;
	uint64_t readable = 0;
	int err = 0;

	for (;;) {
		size_t judged = 0;
		const enum scan_status st = judge_guarded(g, tbl, queue, recs, n, res, &judged);
		const uint64_t size = log_file_size(fd, UINT64_MAX);
		uint64_t limit;

		if (st != SCAN_READ_ERROR) {
			const uint64_t used = off + (uint64_t)(judged < n ? judged + 1 : n) *
							TUPLE_RECORD_LEN;

			if (used <= size) {
				if (st == SCAN_FAIL) {
					res->records += judged + 1;
					return SCAN_FAIL;
				}
				if (err == 0)
					return SCAN_PASS;
				break;
			}
			/* Bytes judged past the end of the log: zeros from the
			 * page that held its new end. */
			limit = size;
			err = ENODATA;
		} else {
			const size_t page = (size_t)sysconf(_SC_PAGESIZE);
			const uint64_t fault_page =
				base + (uint64_t)((size_t)(g->fault - g->start) / page * page);

			limit = min_u64(fault_page, size);
			err = fault_page < size ? EIO : ENODATA;
		}
		readable = limit > off ? limit : off;
		n = (size_t)((readable - off) / TUPLE_RECORD_LEN);
		if (n == 0)
			break;
	}
	res->records += n;
	res->status = SCAN_READ_ERROR;
	res->read_errno = err;
	res->bytes_read = readable;
	return SCAN_READ_ERROR;
}

/* Drops the pages of [from, to) of a mapping from this process: they stay
 * in the page cache, and the mapping stays, so this takes the address
 * space's lock shared, where unmapping a window would take it exclusive
 * and hold up the other workers' mappings. */
static void release_pages(unsigned char *map, size_t from, size_t to)
{
	if (to > from)
		madvise(map + from, to - from, MADV_DONTNEED);
}

/* MADV_POPULATE_READ came with Linux 5.14; older kernels refuse it, and
 * their windows are then filled by faults as in the window way. */
#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22
#endif

/* Fills the page tables of [from, to) of a mapping in one call, as
 * MAP_POPULATE does for a whole mapping, but window by window, so that no
 * more of a span is resident ahead of the scan than with faults. A failure
 * (pages truncated away, an older kernel) is left to the read, which faults
 * where a page is missing. */
static void populate_pages(unsigned char *map, size_t page, size_t from, size_t to)
{
	from = from / page * page;
	if (to > from)
		madvise(map + from, to - from, MADV_POPULATE_READ);
}

/* Reads the left records from the scan's position on through windows of
 * the span mapped at map, which starts at file offset base and holds them
 * all, and moves res->records on past each window that passes; s->size
 * follows the log. Returns SCAN_PASS when the span passed, or SCAN_FAIL or
 * SCAN_READ_ERROR with res filled in. */
static enum scan_status scan_span(struct log_file_scan *s, int populate, size_t window_records,
				  unsigned char *map, size_t len, uint64_t base, size_t left,
				  struct scan_result *res)
{
	struct window_guard guard;
	size_t released = 0;

	guard.start = map;
	guard.end = map + len;
	while (left > 0) {
		const uint64_t off = res->records * TUPLE_RECORD_LEN;
		const size_t count = left < window_records ? left : window_records;
		const size_t at = (size_t)(off - base);
		uint64_t next;
		enum scan_status st;

		if (s->opts != NULL && s->opts->on_window != NULL)
			s->opts->on_window(s->opts->ctx, off, count * TUPLE_RECORD_LEN);
		if (populate)
			populate_pages(map, s->page, at, at + count * TUPLE_RECORD_LEN);
		st = judge_window(s->tbl, s->queue, s->fd, &guard, base, off, map + at, count, res);
		if (st != SCAN_PASS) {
			if (st == SCAN_FAIL) {
				res->status = SCAN_FAIL;
				res->bytes_read = res->records * TUPLE_RECORD_LEN;
			}
			return st;
		}
		res->records += count;
		next = res->records * TUPLE_RECORD_LEN;
		res->bytes_read = next;
		left -= count;
		/* Behind the scan; the page that the next window starts in is
		 * kept. After the span's last window the unmapping does it. */
		if (left > 0)
			release_pages(map, released, (size_t)(next - base) / s->page * s->page);
		released = (size_t)(next - base) / s->page * s->page;
		/* A log that shrinks below what was scanned has lost records
		 * that were judged, as a read of the window would have found
		 * had it come later. */
		s->size = log_file_size(s->fd, s->size);
		if (s->size < next) {
			res->status = SCAN_READ_ERROR;
			res->read_errno = ENODATA;
			return SCAN_READ_ERROR;
		}
	}
	return SCAN_PASS;
}

enum scan_status log_map_scan_to(struct log_file_scan *s, int populate, uint64_t stop,
				 struct scan_result *res)
{
	const struct log_file_options *opts = s->opts;
	const size_t window_records = opts != NULL && opts->window_units != 0
					      ? opts->window_units * s->page : SIZE_MAX;
	/* Spans start at multiples of span_bytes, where the records that
	 * start before the next multiple are judged. */
	const uint64_t span_bytes = opts != NULL && opts->window_units != 0 &&
					    opts->span_windows != 0
					    ? (uint64_t)window_records * TUPLE_RECORD_LEN *
						      opts->span_windows
					    : LOG_MAP_SPAN_BYTES;

	for (;;) {
		/* off is where the next record starts. */
		const uint64_t off = res->records * TUPLE_RECORD_LEN;
		const uint64_t base = off - off % s->page;
		const uint64_t span_end = min_u64((off / span_bytes + 1) * span_bytes, stop);
		size_t left, len;
		unsigned char *map;
		enum scan_status st;

		if (off >= stop)
			return SCAN_PASS;
		/* A log that grows while it is scanned is followed. */
		s->size = log_file_size(s->fd, s->size);
		if (s->size <= off || s->size - off < TUPLE_RECORD_LEN) {
			s->at_end = 1;
			return SCAN_PASS;
		}
		left = (size_t)min_u64((span_end - off + TUPLE_RECORD_LEN - 1) / TUPLE_RECORD_LEN,
				       (s->size - off) / TUPLE_RECORD_LEN);
		len = (size_t)(off - base) + left * TUPLE_RECORD_LEN;
		map = mmap(NULL, len, PROT_READ, MAP_SHARED, s->fd, (off_t)base);
		if (map == MAP_FAILED)
			return log_file_read_to(s, stop, res); /* read it instead */
		posix_madvise(map, len, POSIX_MADV_SEQUENTIAL);
		st = scan_span(s, populate, window_records, map, len, base, left, res);
		munmap(map, len);
		if (st != SCAN_PASS)
			return st;
	}
}
