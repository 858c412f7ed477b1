/* The workers' scan while the way of reading is being chosen, the prober's
 * timing of the ways on its log, and the choice from those costs. */
#include "read_choice.h"

#include <string.h>
#include <time.h>

#include "log_map.h"

const enum read_way read_probe_order[READ_PROBE_TRIES] = {
	READ_WAY_PREAD, READ_WAY_WINDOW, READ_WAY_POPULATE, READ_WAY_PREAD,
};

void read_choice_init(struct read_choice *c, void (*on_made)(const struct read_choice *c))
{
	memset(c, 0, sizeof(*c));
	atomic_init(&c->state, READ_CHOICE_OPEN);
	c->way = READ_WAY_PREAD;
	c->prober = -1;
	c->on_made = on_made;
}

int read_choice_untimed(const struct read_choice *c)
{
	return atomic_load(&c->state) != READ_CHOICE_MADE;
}

/* The prober's own CPU time: a worker descheduled in the middle of a probe
 * (sixteen workers share fewer CPUs) is not charged for the others' turns,
 * nor a cold log for the disk. What one way costs the other CPUs (an
 * unmapping's TLB flushes) is not seen here; READ_CHOICE_MARGIN allows for
 * it. */
static double thread_seconds(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

/* The way of the lowest cost, pread unless another is lower by
 * READ_CHOICE_MARGIN, or pread when pread itself was not timed. */
static enum read_way cheapest(const double cost[READ_WAY_COUNT])
{
	enum read_way way = READ_WAY_PREAD;

	if (cost[READ_WAY_PREAD] <= 0)
		return READ_WAY_PREAD;
	for (int w = 0; w < READ_WAY_COUNT; w++)
		if (cost[w] > 0 && cost[w] < cost[READ_WAY_PREAD] * (1 - READ_CHOICE_MARGIN) &&
		    cost[w] < cost[way])
			way = (enum read_way)w;
	return way;
}

/* Scans READ_PROBE_BYTES by each way of read_probe_order, timed, then
 * publishes the way, whether the probe ended in a pass or not: the others
 * must not wait for it. */
static enum scan_status probe(struct read_choice *c, int worker, struct log_file_scan *s,
			      struct scan_result *res)
{
	enum scan_status st = SCAN_PASS;

	for (int i = 0; i < READ_PROBE_TRIES && st == SCAN_PASS && !s->at_end; i++) {
		const enum read_way w = read_probe_order[i];
		const uint64_t from = res->records * TUPLE_RECORD_LEN;
		const double start = thread_seconds();
		uint64_t bytes;
		double cost;

		st = log_file_scan_to(s, w, from + READ_PROBE_BYTES, res);
		bytes = res->records * TUPLE_RECORD_LEN - from;
		if (st != SCAN_PASS || bytes < READ_PROBE_MIN_BYTES)
			continue;
		cost = (thread_seconds() - start) * 1e9 / (double)bytes;
		if (c->cost[w] == 0 || cost < c->cost[w])
			c->cost[w] = cost;
	}
	c->way = cheapest(c->cost);
	c->prober = worker;
	atomic_store_explicit(&c->state, READ_CHOICE_MADE, memory_order_release);
	if (c->on_made != NULL)
		c->on_made(c);
	return st;
}

/* Whether this worker is to time the ways, at position pos of its log: the
 * first to be far enough into a log long enough claims it. */
static int claim_probe(struct read_choice *c, const struct log_file_scan *s, uint64_t pos)
{
	int open = READ_CHOICE_OPEN;

	if (pos < READ_PROBE_FROM || s->size < pos || s->size - pos < READ_PROBE_LOG_LEFT ||
	    atomic_load_explicit(&c->state, memory_order_relaxed) != READ_CHOICE_OPEN)
		return 0;
	return atomic_compare_exchange_strong_explicit(&c->state, &open, READ_CHOICE_TIMING,
						       memory_order_relaxed,
						       memory_order_relaxed);
}

static enum read_way way_now(const struct read_choice *c)
{
	if (atomic_load_explicit(&c->state, memory_order_acquire) == READ_CHOICE_MADE)
		return c->way;
	return READ_WAY_PREAD;
}

enum scan_status read_choice_scan(struct read_choice *c, int worker, struct log_file_scan *s,
				  struct scan_result *res)
{
	for (;;) {
		const uint64_t pos = res->records * TUPLE_RECORD_LEN;
		enum scan_status st;

		/* A span at a time, to the next multiple of the mapped ways'
		 * span, so that a mapped way maps the spans it would map
		 * unchosen; the choice is looked at between spans. */
		if (claim_probe(c, s, pos))
			st = probe(c, worker, s, res);
		else
			st = log_file_scan_to(s, way_now(c),
					      (pos / LOG_MAP_SPAN_BYTES + 1) * LOG_MAP_SPAN_BYTES,
					      res);
		if (st != SCAN_PASS)
			return st;
		if (s->at_end) {
			log_file_finish(s, res);
			return res->status;
		}
	}
}
