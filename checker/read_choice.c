/* The timing of the ways of reading on each worker's log, the meetings
 * between the ways, and the choice of the way of the lowest median cost at
 * the last. */
#include "read_choice.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

int read_choice_init(struct read_choice *c, int workers)
{
	int err;

	memset(c, 0, sizeof(*c));
	c->expected = workers;
	c->timing = -1;
	c->way = READ_WAY_PREAD;
	err = pthread_mutex_init(&c->lock, NULL);
	if (err != 0)
		return err;
	err = pthread_cond_init(&c->met, NULL);
	if (err != 0)
		pthread_mutex_destroy(&c->lock);
	return err;
}

static int by_value(const void *a, const void *b)
{
	const double x = *(const double *)a, y = *(const double *)b;

	return (x > y) - (x < y);
}

/* Under the lock, once all have come: the lowest median, pread unless
 * another is lower by READ_CHOICE_MARGIN, or pread when no probe read
 * enough to be counted (logs of a few megabytes, where the way matters
 * little). */
static void choose(struct read_choice *c)
{
	double best = 0;

	for (int w = 0; w < READ_WAY_COUNT; w++) {
		double costs[RSS_QUEUE_COUNT];
		int n = 0;

		for (int q = 0; q < RSS_QUEUE_COUNT; q++)
			if (c->cost[q][w] > 0)
				costs[n++] = c->cost[q][w];
		if (n == 0)
			continue;
		qsort(costs, (size_t)n, sizeof(costs[0]), by_value);
		c->median[w] = n % 2 ? costs[n / 2] : (costs[n / 2 - 1] + costs[n / 2]) / 2;
		if (best == 0 || c->median[w] < best) {
			best = c->median[w];
			c->way = (enum read_way)w;
		}
	}
	if (c->median[READ_WAY_PREAD] > 0 &&
	    best > c->median[READ_WAY_PREAD] * (1 - READ_CHOICE_MARGIN))
		c->way = READ_WAY_PREAD;
}

/* Under the lock: every worker expected has come to the meeting. */
static void move_on(struct read_choice *c)
{
	c->arrived = 0;
	if (++c->timing == READ_WAY_COUNT)
		choose(c);
	pthread_cond_broadcast(&c->met);
}

static void meet(struct read_choice *c)
{
	const int timing = c->timing;

	if (++c->arrived >= c->expected)
		move_on(c);
	while (c->timing == timing)
		pthread_cond_wait(&c->met, &c->lock);
}

void read_choice_expect(struct read_choice *c, int workers)
{
	pthread_mutex_lock(&c->lock);
	c->expected = workers;
	if (c->arrived > 0 && c->arrived >= c->expected)
		move_on(c);
	pthread_mutex_unlock(&c->lock);
}

static double seconds_now(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

enum scan_status read_choice_probe(struct read_choice *c, int worker, struct log_file_scan *s,
				   struct scan_result *res, enum read_way *way)
{
	enum scan_status st = SCAN_PASS;

	if (s != NULL)
		st = log_file_scan_to(s, READ_WAY_PREAD, READ_WARM_BYTES, res);
	/* All start together, once every worker has its log open and its
	 * buffer touched: the first way is not charged for the others'
	 * start-up. */
	pthread_mutex_lock(&c->lock);
	meet(c);
	pthread_mutex_unlock(&c->lock);
	for (int w = 0; w < READ_WAY_COUNT; w++) {
		double cost = 0;

		if (s != NULL && st == SCAN_PASS && !s->at_end) {
			const uint64_t from = res->records * TUPLE_RECORD_LEN;
			const double start = seconds_now();
			uint64_t bytes;

			st = log_file_scan_to(s, (enum read_way)w, from + READ_PROBE_BYTES, res);
			bytes = res->records * TUPLE_RECORD_LEN - from;
			if (st == SCAN_PASS && bytes >= READ_PROBE_MIN_BYTES)
				cost = (seconds_now() - start) * 1e9 / (double)bytes;
		}
		pthread_mutex_lock(&c->lock);
		if (worker >= 0 && worker < RSS_QUEUE_COUNT)
			c->cost[worker][w] = cost;
		meet(c);
		*way = c->way; /* the choice once the last meeting is over */
		pthread_mutex_unlock(&c->lock);
	}
	return st;
}

int read_choice_first_out(struct read_choice *c)
{
	int first;

	pthread_mutex_lock(&c->lock);
	first = c->timing == READ_WAY_COUNT && !c->told;
	if (first)
		c->told = 1;
	pthread_mutex_unlock(&c->lock);
	return first;
}
