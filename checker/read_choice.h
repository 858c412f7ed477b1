/* How rsscheck's workers choose their way of reading the logs (log_file.h):
 * each times every way on the first megabytes of its own log, as part of
 * its scan, so that what is timed is the logs themselves on this host; then
 * all go on with the way of the lowest median cost, pread unless another is
 * clearly lower. The workers time one
 * way at a time, all together, and meet before the next: a way is timed
 * beside itself, as it runs once chosen. Timed beside each other, the
 * mapped ways' unmapping would charge the pread way for theirs, since each
 * interrupts every CPU that runs the process to flush its TLB. The ways
 * give the same result, so the choice changes only the time. */
#ifndef RSSCHECK_READ_CHOICE_H
#define RSSCHECK_READ_CHOICE_H

#include <pthread.h>

#include "log_file.h"
#include "toeplitz.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of its log each worker reads by each way while timing them, a
 * tenth of a millisecond or so at the speeds of a page cache. The workers
 * wait at each meeting for the slowest, so the slow ways' time is paid by
 * all: with 2 MiB, the choice added 5 ms to a run of 13 ms on 15 CPUs. A
 * mapped way then maps half its span at a time, so that it pays its
 * mapping and unmapping twice as often as it does once chosen. */
#define READ_PROBE_BYTES (1u << 20)

/* A way's cost is only counted from a probe that read at least this much. */
#define READ_PROBE_MIN_BYTES (READ_PROBE_BYTES / 2)

/* Read by pread, untimed, before the first way is timed: the tables, the
 * buffer and the first pages of the log are then as warm for the first way
 * as for the others. */
#define READ_WARM_BYTES (128u << 10)

/* A way other than pread is chosen only when its median is lower than
 * pread's by this share: the medians of one host vary by about as much from
 * run to run, and pread holds the least memory (no mapping, a buffer of
 * 100 KiB) and is interrupted by no other worker's unmapping. */
#define READ_CHOICE_MARGIN 0.10

struct read_choice {
	pthread_mutex_t lock;
	pthread_cond_t met;
	int expected;	/* workers that will come to each meeting */
	int arrived;	/* at the meeting after the way being timed */
	int timing;	/* the way being timed: -1 before the first, READ_WAY_COUNT
			 * once chosen */
	int told;	/* a worker has been told that it is the first out */
	enum read_way way;
	/* Nanoseconds a byte of each worker's probe of each way; 0 where it
	 * has none. */
	double cost[RSS_QUEUE_COUNT][READ_WAY_COUNT];
	double median[READ_WAY_COUNT];	/* of the workers' costs, 0 if none */
};

/* 0, or a positive errno value. */
int read_choice_init(struct read_choice *c, int workers);

/* Only this many workers came to be: the meetings no longer wait for the
 * others. */
void read_choice_expect(struct read_choice *c, int workers);

/* Worker `worker`'s part: scans its log from the position of s on, by each
 * way in turn for READ_PROBE_BYTES, timed, until the log ends or the scan
 * fails, and meets the others before the first way and after each, which every worker does
 * whether its log could be scanned or not (s NULL). Sets *way to the chosen
 * way; returns the scan's status so far (SCAN_PASS when there is no log). */
enum scan_status read_choice_probe(struct read_choice *c, int worker, struct log_file_scan *s,
				   struct scan_result *res, enum read_way *way);

/* 1 for the first worker to ask once the way is chosen, which then says it
 * where it is to be said; 0 for all others. */
int read_choice_first_out(struct read_choice *c);

#ifdef __cplusplus
}
#endif

#endif
