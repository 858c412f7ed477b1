/* How rsscheck's workers choose their way of reading the logs (log_file.h):
 * the first worker to reach the second span of a log long enough times
 * every way on a few hundred KiB of that log, as part of its own scan, so
 * that what is timed is the logs themselves on this host; it then publishes
 * the way of the lowest cost, pread unless another is clearly lower. No
 * worker waits for another: until the way is published, each reads by
 * pread, and each takes the published way up at its next span. (Meetings
 * of all workers after each way cost a third of a run on 15 CPUs: the
 * sixteenth worker has no CPU of its own, and all waited for it.) The ways
 * give the same result, so the choice changes only the time. */
#ifndef RSSCHECK_READ_CHOICE_H
#define RSSCHECK_READ_CHOICE_H

#include <stdatomic.h>
#include <stdint.h>

#include "log_file.h"
#include "log_scan.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of its log the prober reads by each way, in the order of
 * read_probe_order: pread before and after the mapped ways, so that a
 * drift of the host's speed or an interrupt is not charged to pread alone;
 * a way's cost is the least of its tries. A mapped way tried once can only
 * be made to look slower than it is, which keeps pread. The probe takes a
 * few hundred microseconds of one worker's time, 1 to 3% of a run of the
 * benchmark's logs on 15 CPUs (two tries of every way cost 7%, probes of a
 * whole span 5%). A mapped way's probe maps 256 KiB and so pays its
 * mapping's fixed cost (about 18 us on the 15-CPU host of
 * docs/benchmarks.md) eight times as often as it does once chosen: the
 * probe leans towards pread, which, when it is the wrong choice, costs
 * about READ_CHOICE_MARGIN, where a mapped way chosen wrongly on many CPUs
 * has cost twice pread's time. */
#define READ_PROBE_BYTES (256u << 10)
#define READ_PROBE_TRIES 4
extern const enum read_way read_probe_order[READ_PROBE_TRIES];

/* A way's cost is only counted from a probe that read at least this much. */
#define READ_PROBE_MIN_BYTES (READ_PROBE_BYTES / 2)

/* The probe starts no earlier than this far into a log: the first span, by
 * pread, warms the tables, the buffer and the first pages alike for every
 * way. */
#define READ_PROBE_FROM (2u << 20)

/* ... and only in a log that holds this much more: in shorter logs the way
 * matters little, and the probe's slower ways would cost more than the
 * choice can win back. */
#define READ_PROBE_LOG_LEFT (4u << 20)

/* A way other than pread is chosen only when its cost is lower than
 * pread's by this share: one host's costs vary by about as much from run
 * to run, and pread holds the least memory (no mapping, a buffer of
 * 100 KiB) and interrupts no other worker: an unmapping flushes the TLB of
 * every CPU that runs the process, which the prober, mapping alone, does
 * not see. */
#define READ_CHOICE_MARGIN 0.10

enum read_choice_state {
	READ_CHOICE_OPEN,	/* no worker has begun timing */
	READ_CHOICE_TIMING,	/* one has; the others read by pread meanwhile */
	READ_CHOICE_MADE,	/* way, cost and prober are set, and stay so */
};

struct read_choice {
	_Atomic int state;	/* enum read_choice_state */
	enum read_way way;	/* once made */
	int prober;		/* the worker that timed the ways, -1 for none */
	/* Thread CPU nanoseconds a byte of each way, the least of its tries;
	 * 0 where the way was not timed. */
	double cost[READ_WAY_COUNT];
	/* Called by the prober once the way is made, NULL for nothing. */
	void (*on_made)(const struct read_choice *c);
};

void read_choice_init(struct read_choice *c, void (*on_made)(const struct read_choice *c));

/* Worker `worker`'s whole scan of its log from the position of s on to its
 * end and log_file_finish: by pread until the way is made, by the way made
 * from then on, and, for the first worker whose log is long enough, by
 * each way in turn for the probe. Returns the scan's status (res filled
 * in). */
enum scan_status read_choice_scan(struct read_choice *c, int worker, struct log_file_scan *s,
				  struct scan_result *res);

/* Once every worker is done: 1 when no worker timed the ways (all read by
 * pread), 0 when one did. */
int read_choice_untimed(const struct read_choice *c);

#ifdef __cplusplus
}
#endif

#endif
