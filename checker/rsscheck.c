/* rsscheck: proves from the sixteen per-queue dump logs that every flow tuple
 * and its reverse hash to the queue whose log holds them. Phases: one worker
 * per queue reads its log and checks each record (pthread_process); main joins
 * the workers in queue order and prints the overall verdict. Each worker
 * reads its log by the way (log_file.h) that the first worker with a log
 * long enough chose by timing them all on a few hundred KiB of it, by pread
 * until then (read_choice.h), or by the one that
 * RSSCHECK_READ=pread|window|populate forces; with RSSCHECK_VERBOSE set
 * (not empty, not 0) the way goes to standard error as soon as it is known.
 * Main catches the
 * SIGBUS of a mapped log truncated under its worker, which then reports a
 * read error.
 *
 * Arguments are ignored but two: --key W0,W1,W2,W3 and --hash-len 96|64
 * (each also as --name=value) judge by the key and hash length that the card
 * was loaded with instead of the default key and 96. Under a key that is
 * not symmetric for the length, one line before the blocks says that each
 * record is judged by its own hash alone.
 *
 * Exit status: 0 "[Overall] test success!", 1 "[Overall] test fail!", 2 when
 * the run could not be made (a bad option value or RSSCHECK_READ, a worker not created or
 * joined, memory exhausted, standard output not written); the reason then
 * goes to standard error and no verdict is printed. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "log_file.h"
#include "log_map.h"
#include "log_scan.h"
#include "read_choice.h"
#include "rss_key.h"
#include "toeplitz.h"

#define EXIT_RUN_BROKEN 2

/* A worker's result besides 0 (pass) and 1 (fail): it could not run. */
#define WORKER_BROKEN 2

/* 4096 records (100 KiB) a read, for the pread way and what the mapped ways
 * read (the partial record at the end, a log that cannot be mapped): few
 * system calls (8 a megabyte), and a buffer that the copy leaves in the
 * core's L2 cache for the judging, beside the tables. On one CPU of a
 * loaded 15-CPU EPYC host, 100 KiB read the benchmark's 800 MB in 65 to
 * 67 ms, 25 KiB in 78 to 82 ms, 200 to 800 KiB in 64 to 112 ms. */
#define READ_BUFFER_LEN (TUPLE_RECORD_LEN * 4096)

/* Keeps each worker's block together. It also serialises strerror, whose
 * buffer is not per thread, every message to standard error and
 * stdout_errno. */
pthread_mutex_t print_lock;

/* The first failed write of standard output, kept for main's message: a
 * block that could not be written must not end in a success. */
static int stdout_errno;

/* Built by main before the first worker starts, then only read. */
static struct scan_tables tables;

/* The workers' handles, allocated by main and kept until the process ends. */
static pthread_t *threads;

/* The way forced by RSSCHECK_READ, set by main before the first worker
 * starts; otherwise one worker chooses it for all (read_choice.h). */
static int way_forced;
static enum read_way forced_way;
static struct read_choice choice;

/* Whether a queue's log was scanned, and if not, why. */
enum log_state {
	LOG_SCANNED,
	LOG_CANNOT_OPEN,	/* with the errno of the failed call */
	LOG_NOT_REGULAR,
};

static void print_block(int q, const char *name, enum log_state state,
			int open_errno, const struct scan_result *res)
{
	int failed = state != LOG_SCANNED || res->status != SCAN_PASS;

	printf("queue %2d's test result %s!\n", q, failed ? "fail" : "success");
	if (state == LOG_CANNOT_OPEN) {
		printf("error: cannot open %s: %s\n", name, strerror(open_errno));
	} else if (state == LOG_NOT_REGULAR) {
		printf("error: %s is not a regular file\n", name);
	} else if (res->status == SCAN_READ_ERROR) {
		printf("error: cannot read %s at offset %llu: %s\n", name,
		       (unsigned long long)res->bytes_read,
		       strerror(res->read_errno));
	} else if (res->status == SCAN_FAIL) {
		printf("info: (t_res = %2d,r_res = %2d)\n", res->t_res, res->r_res);
		printf("t[3] = %08x %08x %08x\nr[3] = %08x %08x %08x\n",
		       res->t[0], res->t[1], res->t[2],
		       res->r[0], res->r[1], res->r[2]);
	}
	/* Standard output is fully buffered into a pipe or a file: a run that
	 * is stopped has then still shown the queues it finished. */
	if (fflush(stdout) != 0 && stdout_errno == 0)
		stdout_errno = errno;
}

/* A dump log is a regular file. Anything else in its place is refused
 * before it is opened: opening a FIFO without a writer blocks for ever, a
 * device such as /dev/zero never ends, and a socket cannot be opened at
 * all. The open does not block either and fstat has the last word, in case
 * the name is replaced in between; the flag is then cleared, so that the
 * file is read as any other. Symbolic links are followed. */
static enum log_state open_log(const char *name, int *fd, int *open_errno)
{
	struct stat st;
	int flags;

	if (stat(name, &st) != 0) {
		*open_errno = errno;
		return LOG_CANNOT_OPEN;
	}
	if (!S_ISREG(st.st_mode))
		return LOG_NOT_REGULAR;
	*fd = open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
	if (*fd < 0) {
		*open_errno = errno;
		return LOG_CANNOT_OPEN;
	}
	if (fstat(*fd, &st) != 0 || (flags = fcntl(*fd, F_GETFL)) < 0) {
		*open_errno = errno;
		close(*fd);
		return LOG_CANNOT_OPEN;
	}
	if (!S_ISREG(st.st_mode)) {
		close(*fd);
		return LOG_NOT_REGULAR;
	}
	if (fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
		*open_errno = errno;
		close(*fd);
		return LOG_CANNOT_OPEN;
	}
	return LOG_SCANNED;
}

/* Whether RSSCHECK_VERBOSE asks for the way on standard error: set, not
 * empty and not 0. Read by main before the first worker starts. */
static int verbose;

/* The way read by, and why: said by the worker that chose it as soon as it
 * has, or by main at the end when no log was long enough to time the ways
 * on. */
static void say_way(void)
{
	pthread_mutex_lock(&print_lock);
	if (way_forced) {
		fprintf(stderr, "rsscheck: read the logs by %s, as RSSCHECK_READ asks\n",
			read_way_name(forced_way));
	} else if (choice.prober < 0) {
		fprintf(stderr, "rsscheck: read the logs by %s, as no log was long enough to time "
			"the ways on\n", read_way_name(choice.way));
	} else {
		fprintf(stderr,
			"rsscheck: read the logs by %s, chosen by what %u KiB of dump_log_%d cost "
			"by each way (the less of two tries of pread):",
			read_way_name(choice.way), READ_PROBE_BYTES >> 10, choice.prober);
		for (int w = 0; w < READ_WAY_COUNT; w++) {
			if (choice.cost[w] > 0)
				fprintf(stderr, " %s %.4f ns a byte", read_way_name((enum read_way)w),
					choice.cost[w]);
			else
				fprintf(stderr, " %s not timed", read_way_name((enum read_way)w));
			fputs(w + 1 < READ_WAY_COUNT ? "," : "\n", stderr);
		}
	}
	pthread_mutex_unlock(&print_lock);
}

static void on_way_made(const struct read_choice *c)
{
	(void)c;
	if (verbose)
		say_way();
}

/* The scan of queue q's log, open on fd: by the way forced, or by pread
 * until a way is chosen and by that way from then on. */
static void scan_queue_log(int q, int fd, unsigned char *buf, struct scan_result *res)
{
	struct log_file_scan s;

	log_file_start(&s, &tables, q, fd, buf, READ_BUFFER_LEN, NULL, res);
	if (!way_forced)
		read_choice_scan(&choice, q, &s, res);
	else if (log_file_scan_to(&s, forced_way, UINT64_MAX, res) == SCAN_PASS)
		log_file_finish(&s, res);
}

void *pthread_process(void *arg)
{
	int q = (int)(intptr_t)arg;
	char name[12];
	struct scan_result res;
	enum log_state state;
	unsigned char *buf;
	int fd = -1, open_errno = 0;

	snprintf(name, sizeof(name), "dump_log_%d", q);
	buf = malloc(READ_BUFFER_LEN);
	if (buf == NULL) {
		pthread_mutex_lock(&print_lock);
		fprintf(stderr, "rsscheck: queue %d: cannot allocate a %d-byte read buffer\n",
			q, READ_BUFFER_LEN);
		pthread_mutex_unlock(&print_lock);
		return (void *)(intptr_t)WORKER_BROKEN;
	}
	/* Touched before any way is timed, so that the first reads into it do
	 * not count its page faults against the pread way. */
	memset(buf, 0, READ_BUFFER_LEN);
	memset(&res, 0, sizeof(res));
	state = open_log(name, &fd, &open_errno);
	if (state == LOG_SCANNED) {
		posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
		scan_queue_log(q, fd, buf, &res);
		close(fd);
	}
	free(buf);

	pthread_mutex_lock(&print_lock);
	print_block(q, name, state, open_errno, &res);
	pthread_mutex_unlock(&print_lock);
	return (void *)(intptr_t)(state != LOG_SCANNED || res.status != SCAN_PASS);
}

/* The two options that rsscheck reads; every other argument is ignored, as
 * the program ignored them all before. */
static const struct key_option {
	const char *name;
	int (*parse)(const char *text, struct rss_key *key);
	const char *expected;
} key_options[] = {
	{"--key", rss_key_parse_words,
	 "four hexadecimal words W0,W1,W2,W3 of 1 to 8 digits each"},
	{"--hash-len", rss_key_parse_hash_len, "96 or 64"},
};

/* The value of argv[*i] when it is the option, as --name value or
 * --name=value (*i then moves past a separate value); NULL when it is not.
 * *missing is set when the option is the last argument. */
static const char *option_value(const char *name, int argc, char **argv, int *i, int *missing)
{
	const size_t len = strlen(name);

	if (strncmp(argv[*i], name, len) != 0)
		return NULL;
	if (argv[*i][len] == '=')
		return argv[*i] + len + 1;
	if (argv[*i][len] != '\0')
		return NULL;
	if (*i + 1 >= argc) {
		*missing = 1;
		return NULL;
	}
	return argv[++*i];
}

/* Fills key from the command line, the default key and length where an
 * option is not given (a later one wins, as with getopt); 0, or -1 after
 * a message on standard error. */
static int parse_key_options(int argc, char **argv, struct rss_key *key)
{
	*key = rss_default_key;
	for (int i = 1; i < argc; i++) {
		for (size_t o = 0; o < sizeof(key_options) / sizeof(key_options[0]); o++) {
			const struct key_option *opt = &key_options[o];
			int missing = 0;
			const char *value = option_value(opt->name, argc, argv, &i, &missing);

			if (missing) {
				fprintf(stderr, "rsscheck: %s needs a value: %s\n", opt->name,
					opt->expected);
				return -1;
			}
			if (value == NULL)
				continue;
			if (opt->parse(value, key) != 0) {
				fprintf(stderr, "rsscheck: invalid %s \"%s\": expected %s\n",
					opt->name, value, opt->expected);
				return -1;
			}
			break;
		}
	}
	return 0;
}

/* RSSCHECK_READ, when set and not empty, forces a way, and RSSCHECK_VERBOSE
 * asks for it to be said: 0, or -1 after a message on standard error. */
static int read_way_setting(void)
{
	const char *text = getenv("RSSCHECK_READ");
	const char *verbosity = getenv("RSSCHECK_VERBOSE");

	verbose = verbosity != NULL && verbosity[0] != '\0' && strcmp(verbosity, "0") != 0;

	if (text == NULL || text[0] == '\0')
		return 0;
	if (read_way_parse(text, &forced_way) != 0) {
		fprintf(stderr, "rsscheck: invalid RSSCHECK_READ \"%s\": expected pread, window or "
			"populate\n", text);
		return -1;
	}
	way_forced = 1;
	return 0;
}

static void report_broken(const char *what, int q, int err)
{
	pthread_mutex_lock(&print_lock);
	fprintf(stderr, "rsscheck: cannot %s the worker of queue %d: %s\n",
		what, q, strerror(err));
	pthread_mutex_unlock(&print_lock);
}

int main(int argc, char **argv)
{
	const int queues = RSS_QUEUE_COUNT;
	int32_t results[RSS_QUEUE_COUNT];
	int created, broken = 0, err;
	int32_t verdict = 0;
	struct rss_key key;

	if (parse_key_options(argc, argv, &key) != 0 || read_way_setting() != 0)
		return EXIT_RUN_BROKEN;

	threads = malloc(queues * sizeof(*threads));
	if (threads == NULL) {
		fprintf(stderr, "rsscheck: cannot allocate %zu bytes of thread handles\n",
			queues * sizeof(*threads));
		return EXIT_RUN_BROKEN;
	}
	scan_tables_init(&tables, &key);
	err = -log_map_catch_sigbus();
	if (err != 0) {
		fprintf(stderr, "rsscheck: cannot catch SIGBUS: %s\n", strerror(err));
		return EXIT_RUN_BROKEN;
	}
	err = pthread_mutex_init(&print_lock, NULL);
	if (err != 0) {
		fprintf(stderr, "rsscheck: cannot initialise print_lock: %s\n",
			strerror(err));
		return EXIT_RUN_BROKEN;
	}
	read_choice_init(&choice, on_way_made);

	if (verbose && way_forced)
		say_way();
	/* Before any block; a failed write shows at the verdict. */
	if (!tables.symmetric)
		printf("key is not symmetric for hash length %u: each record is judged by its own "
		       "hash\n", key.hash_len_bits);

	for (created = 0; created < queues; created++) {
		err = pthread_create(&threads[created], NULL, pthread_process,
				     (void *)(intptr_t)created);
		if (err != 0) {
			report_broken("create", created, err);
			broken = 1;
			break;
		}
	}
	/* The workers already running are joined even when one could not be
	 * created, so that none is cut off in the middle of its block. */
	for (int q = 0; q < created; q++) {
		void *ret;

		err = pthread_join(threads[q], &ret);
		if (err != 0) {
			report_broken("join", q, err);
			broken = 1;
			continue;
		}
		results[q] = (int32_t)(intptr_t)ret;
		if (results[q] == WORKER_BROKEN)
			broken = 1;
		else
			verdict |= results[q];
	}
	if (broken)
		return EXIT_RUN_BROKEN;
	if (verbose && !way_forced && read_choice_untimed(&choice))
		say_way();

	puts(verdict ? "[Overall] test fail!" : "[Overall] test success!");
	if (fflush(stdout) != 0 && stdout_errno == 0)
		stdout_errno = errno;
	if (stdout_errno != 0 || ferror(stdout)) {
		fprintf(stderr, "rsscheck: cannot write standard output: %s\n",
			strerror(stdout_errno != 0 ? stdout_errno : errno));
		return EXIT_RUN_BROKEN;
	}
	return verdict ? 1 : 0;
}
