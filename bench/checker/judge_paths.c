/* Measures what rsscheck computes before any log is read and what each
 * fast path costs once the log is in memory: the tables' start-up, then
 * judge_records over the first records of a dump log, held in a buffer
 * small enough to stay in the core's caches, for every path this CPU runs.
 * Best of several rounds, in nanoseconds a record. The key and hash length
 * are the default ones unless given, in rsscheck's --key and --hash-len
 * forms.
 *
 * usage: judge_paths DUMP_LOG QUEUE [W0,W1,W2,W3 [96|64]] */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "log_scan.h"

#define RECORDS 8192 /* 200 KiB, as rsscheck reads at a time */
#define ROUNDS 15
#define PASSES 200

static double seconds(void)
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static struct scan_tables tables;
static unsigned char records[RECORDS * TUPLE_RECORD_LEN];

int main(int argc, char **argv)
{
	struct rss_key key = rss_default_key;
	double best_init = 1e9;
	ssize_t got;
	int fd, queue;

	if (argc < 3 || argc > 5 || (argc > 3 && rss_key_parse_words(argv[3], &key) != 0) ||
	    (argc > 4 && rss_key_parse_hash_len(argv[4], &key) != 0)) {
		fprintf(stderr, "usage: judge_paths DUMP_LOG QUEUE [W0,W1,W2,W3 [96|64]]\n");
		return 2;
	}
	queue = atoi(argv[2]);
	fd = open(argv[1], O_RDONLY);
	if (fd < 0) {
		fprintf(stderr, "judge_paths: cannot open %s: %s\n", argv[1], strerror(errno));
		return 2;
	}
	got = read(fd, records, sizeof(records));
	close(fd);
	if (got != (ssize_t)sizeof(records)) {
		fprintf(stderr, "judge_paths: %s holds fewer than %d records\n", argv[1], RECORDS);
		return 2;
	}
	for (int r = 0; r < ROUNDS; r++) {
		const double t0 = seconds();

		scan_tables_init(&tables, &key);
		if (seconds() - t0 < best_init)
			best_init = seconds() - t0;
	}
	printf("tables at start-up      %8.3f ms (chosen path: %s, %s)\n", best_init * 1e3,
	       scan_path_name(tables.path), tables.folds ? "fold" : "digit terms");
	for (int p = 0; p < SCAN_PATH_COUNT; p++) {
		double best = 1e9;

		if (scan_tables_use_path(&tables, (enum scan_path)p) != 0) {
			printf("path %-8s           not run by this CPU\n", scan_path_name((enum scan_path)p));
			continue;
		}
		for (int r = 0; r < ROUNDS; r++) {
			struct scan_result res;
			const double t0 = seconds();

			for (int i = 0; i < PASSES; i++) {
				if (judge_records(&tables, queue, records, RECORDS, &res) != RECORDS) {
					fprintf(stderr, "judge_paths: %s does not pass as queue %d\n",
						argv[1], queue);
					return 1;
				}
			}
			if (seconds() - t0 < best)
				best = seconds() - t0;
		}
		printf("path %-8s           %8.2f ns a record in memory\n",
		       scan_path_name((enum scan_path)p), best * 1e9 / ((double)PASSES * RECORDS));
	}
	return 0;
}
