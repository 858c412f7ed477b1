/* rxfan --capture DIR: each receive lcore formats the flow tuple of every
 * frame it takes into a block of records; full blocks go through a ring to
 * the writer thread, which writes them to DIR/dump_log_<queue> and hands
 * them back through a second ring. At close-down the lcores' last blocks
 * are written and every log synced before the report reads the counts. */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <rte_debug.h>
#include <rte_errno.h>
#include <rte_lcore.h>
#include <rte_ring.h>

#include "capture.h"
#include "config.h"

/* How long the writer sleeps when no block is ready. */
#define WRITER_IDLE_US 200

struct capture_block {
	uint32_t records;
	char data[RXFAN_CAPTURE_BLOCK_RECORDS * CONTRACT_RECORD_SIZE];
};

/* A queue as its receive lcore sees it; the lcore is the one writer of
 * every count here until the roles have returned. Each queue has rings of
 * its own, with one producer and one consumer each, so that no lcore can be
 * held up by another one preempted in the middle of a ring operation (there
 * are more lcores than CPUs on a small host). */
struct capture_lane {
	struct capture_block *block; /* being filled; NULL: none taken yet */
	uint64_t taken;		     /* records put into blocks, at most the cap */
	uint64_t not_captured;
	uint64_t over_cap;
	uint64_t no_tuple;
	struct rte_ring *free_blocks; /* writer to lcore */
	struct rte_ring *full_blocks; /* lcore to writer */
} __rte_cache_aligned;

/* A queue's log as the writer sees it; the writer is its one writer while
 * it runs, the main lcore before and after. */
struct capture_log {
	int fd = -1;
	uint64_t bytes = 0;	 /* that reached the file */
	uint64_t records = 0;	 /* in the blocks the writer took */
	int write_errno = 0;	 /* of the first failed write; 0: none */
	bool sync_failed = false; /* fsync or close failed after the writes */
	bool replaced = false;	 /* the log's name came to stand for another file */
} __rte_cache_aligned;

static struct capture_lane lanes[RXFAN_NB_RX_QUEUES];
static struct capture_log logs[RXFAN_NB_RX_QUEUES];
static struct capture_block *blocks; /* all queues' blocks, one allocation */

static pthread_t writer_thread;
static bool writer_running;
static bool writer_stop;
static bool writer_held;

static void refuse_capture_dir(void)
{
	rte_exit(EXIT_FAILURE, "Invalid RXFAN arguments\n");
}

/* A start-up that fails after DIR was locked leaves through rte_exit and
 * exit(): the lock goes with it, and the logs stay empty. */
static void release_at_exit(void)
{
	for (struct capture_log &log : logs) {
		if (log.fd >= 0)
			close(log.fd);
		log.fd = -1;
	}
	rxfan_capture_unlock();
}

static struct rte_ring *make_ring(const char *what, unsigned int queue)
{
	char name[RTE_RING_NAMESIZE];
	struct rte_ring *r;

	snprintf(name, sizeof(name), "rxfan_cap_%s%u", what, queue);
	r = rte_ring_create(name, RXFAN_CAPTURE_BLOCKS, SOCKET_ID_ANY,
			    RING_F_SP_ENQ | RING_F_SC_DEQ | RING_F_EXACT_SZ);
	if (r == NULL)
		rte_exit(EXIT_FAILURE, "Cannot create capture ring %s: %s\n", name,
			 rte_strerror(rte_errno));
	return r;
}

void rxfan_capture_begin(void)
{
	static bool release_registered;
	const char *dir = rxfan_cfg.capture_dir;

	if (dir == NULL)
		return;
	for (struct capture_log &log : logs)
		log = {.fd = -1};
	if (!release_registered)
		atexit(release_at_exit);
	release_registered = true;
	if (rxfan_capture_lock(dir) < 0)
		refuse_capture_dir();
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		if (rxfan_capture_log_usable(dir, q) < 0)
			refuse_capture_dir();
	/* An earlier run's logs are emptied even with a cap of 0, so that they
	 * are never judged as this run's. */
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++) {
		logs[q].fd = rxfan_capture_new_log(dir, q);
		if (logs[q].fd < 0)
			refuse_capture_dir();
	}

	const size_t nb_blocks = (size_t)RXFAN_NB_RX_QUEUES * RXFAN_CAPTURE_BLOCKS;
	blocks = (struct capture_block *)calloc(nb_blocks, sizeof(*blocks));
	if (blocks == NULL)
		rte_exit(EXIT_FAILURE, "Cannot allocate %zu capture blocks of %zu bytes\n", nb_blocks,
			 sizeof(*blocks));
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++) {
		struct capture_lane &lane = lanes[q];

		lane = {};
		lane.free_blocks = make_ring("free", q);
		lane.full_blocks = make_ring("full", q);
		for (unsigned int b = 0; b < RXFAN_CAPTURE_BLOCKS; b++)
			rte_ring_sp_enqueue(lane.free_blocks, &blocks[q * RXFAN_CAPTURE_BLOCKS + b]);
	}
	writer_stop = false;
}

/* A block comes back from the writer out of this lcore's cache: each store
 * into a line of it would wait for the line, and a burst's stores would fill
 * the core's store queue while they wait. The lines of the next burst's
 * records are fetched at the end of this one, so they arrive while the
 * frames are checked. */
static inline void prefetch_next_records(const struct capture_block *b)
{
	if (b == NULL)
		return;
	const char *from = b->data + (size_t)b->records * CONTRACT_RECORD_SIZE;
	const char *end = b->data + sizeof(b->data);
	const char *to = from + (size_t)RXFAN_BURST_SIZE * CONTRACT_RECORD_SIZE;

	for (const char *p = RTE_PTR_ALIGN_FLOOR(from, RTE_CACHE_LINE_SIZE); p < to && p < end;
	     p += RTE_CACHE_LINE_SIZE)
		__builtin_prefetch(p, 1, 3);
}

void rxfan_capture_burst(uint16_t queue, const struct rxfan_burst_tuples *tuples, uint16_t n)
{
	struct capture_lane *lane = &lanes[queue];
	const uint64_t cap = rxfan_cfg.capture_max;

	for (uint16_t i = 0; i < n; i++) {
		struct capture_block *b = lane->block;

		if (!tuples->found[i]) {
			lane->no_tuple++;
			continue;
		}
		if (lane->taken >= cap) {
			lane->over_cap++;
			continue;
		}
		if (b == NULL) {
			if (rte_ring_sc_dequeue(lane->free_blocks, (void **)&b) != 0) {
				lane->not_captured++;
				continue;
			}
			lane->block = b;
		}
		rxfan_capture_put_record(b->data + (size_t)b->records * CONTRACT_RECORD_SIZE,
					 tuples->tuple[i]);
		lane->taken++;
		if (++b->records == RXFAN_CAPTURE_BLOCK_RECORDS) {
			/* Each ring of a queue has room for all the queue's
			 * blocks, so the enqueue always succeeds. */
			rte_ring_sp_enqueue(lane->full_blocks, b);
			lane->block = NULL;
		}
	}
	prefetch_next_records(lane->block);
}

/* After a failed write nothing more goes to the log: the record cut short
 * stays at its end, so that the log's check fails the queue instead of
 * judging it on part of its traffic. */
static void write_block(struct capture_log *log, const struct capture_block *b)
{
	const size_t size = (size_t)b->records * CONTRACT_RECORD_SIZE;
	size_t done = 0;

	log->records += b->records;
	while (done < size && log->write_errno == 0) {
		const ssize_t k = write(log->fd, b->data + done, size - done);

		if (k < 0 && errno == EINTR)
			continue;
		if (k < 0)
			log->write_errno = errno;
		else if (k == 0)
			log->write_errno = EIO; /* a regular file that takes nothing */
		else
			done += (size_t)k;
	}
	log->bytes += done;
}

/* Writes every block that is ready; returns how many. */
static unsigned int write_ready_blocks(void)
{
	unsigned int n = 0;

	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++) {
		struct capture_block *b;

		while (rte_ring_sc_dequeue(lanes[q].full_blocks, (void **)&b) == 0) {
			write_block(&logs[q], b);
			b->records = 0;
			rte_ring_sp_enqueue(lanes[q].free_blocks, b);
			n++;
		}
	}
	return n;
}

/* A log whose sync or close fails may have lost what the writes put in the
 * page cache, and one whose name another program took over (the card's own
 * dump logs sent to DIR, say) is not where its reader looks: none of their
 * records count as written. */
static void sync_and_close_logs(void)
{
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++) {
		struct capture_log &log = logs[q];

		if (log.fd < 0)
			continue;
		log.replaced = !rxfan_capture_log_is_ours(rxfan_cfg.capture_dir, q, log.fd);
		if (fsync(log.fd) != 0 && log.write_errno == 0) {
			log.write_errno = errno;
			log.sync_failed = true;
		}
		if (close(log.fd) != 0 && log.write_errno == 0) {
			log.write_errno = errno;
			log.sync_failed = true;
		}
		log.fd = -1;
	}
}

static void *writer_main(void *arg)
{
	(void)arg;
	while (!__atomic_load_n(&writer_stop, __ATOMIC_ACQUIRE)) {
		if (__atomic_load_n(&writer_held, __ATOMIC_RELAXED) || write_ready_blocks() == 0)
			usleep(WRITER_IDLE_US);
	}
	write_ready_blocks();
	sync_and_close_logs();
	return NULL;
}

/* A control thread of DPDK's: a plain thread, no lcore, on the CPUs that the
 * lcores leave free (all of the main lcore's when none are). */
void rxfan_capture_start(void)
{
	int ret;

	if (rxfan_cfg.capture_dir == NULL)
		return;
	/* The card attached during the bring-up; a card that writes dump logs
	 * of its own to DIR has made its logs in place of ours. */
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		if (!rxfan_capture_log_is_ours(rxfan_cfg.capture_dir, q, logs[q].fd))
			rte_exit(EXIT_FAILURE, "capture: %s/dump_log_%u was replaced since rxfan made it: "
					       "another program writes logs in %s\n",
				 rxfan_cfg.capture_dir, q, rxfan_cfg.capture_dir);
	ret = rte_ctrl_thread_create(&writer_thread, "rxfan-capture", NULL, writer_main, NULL);
	if (ret != 0)
		rte_exit(EXIT_FAILURE, "Cannot start the capture writer: %s\n", strerror(ret));
	writer_running = true;
}

/* The tests' hook, declared in tests/capture_hold.h for them alone. */
void rxfan_capture_hold_writer(bool hold)
{
	__atomic_store_n(&writer_held, hold, __ATOMIC_RELAXED);
}

static uint64_t records_written(const struct capture_log &log)
{
	return log.sync_failed || log.replaced ? 0 : log.bytes / CONTRACT_RECORD_SIZE;
}

static void say_losses(void)
{
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++) {
		const struct capture_log &log = logs[q];
		const struct capture_lane &lane = lanes[q];

		if (log.replaced)
			fprintf(stderr, "capture: dump_log_%u: replaced by another file during the run: "
					"its %llu records are lost\n",
				q, (unsigned long long)log.records);
		else if (log.write_errno != 0)
			fprintf(stderr, "capture: dump_log_%u: %s failed after %llu of %llu records: %s\n",
				q, log.sync_failed ? "sync" : "write",
				(unsigned long long)records_written(log),
				(unsigned long long)log.records, strerror(log.write_errno));
		if (lane.not_captured > 0)
			fprintf(stderr, "capture: dump_log_%u: %llu frames not captured: no free block\n",
				q, (unsigned long long)lane.not_captured);
		if (lane.over_cap > 0)
			fprintf(stderr, "capture: dump_log_%u: %llu frames past --capture-max=%llu "
					"not written\n",
				q, (unsigned long long)lane.over_cap,
				(unsigned long long)rxfan_cfg.capture_max);
	}
}

void rxfan_capture_end(void)
{
	if (rxfan_cfg.capture_dir == NULL || blocks == NULL)
		return;
	/* The roles have returned: their last blocks are handed over here,
	 * by the main lcore, as each lcore's final act on its queue. */
	for (struct capture_lane &lane : lanes) {
		if (lane.block != NULL)
			rte_ring_sp_enqueue(lane.full_blocks, lane.block);
		lane.block = NULL;
	}
	rxfan_capture_hold_writer(false);
	__atomic_store_n(&writer_stop, true, __ATOMIC_RELEASE);
	if (writer_running) {
		pthread_join(writer_thread, NULL);
		writer_running = false;
	} else {
		writer_main(NULL);
	}
	say_losses();
	rxfan_capture_unlock();
	for (struct capture_lane &lane : lanes) {
		rte_ring_free(lane.free_blocks);
		rte_ring_free(lane.full_blocks);
		lane.free_blocks = lane.full_blocks = NULL;
	}
	free(blocks);
	blocks = NULL;
}

void rxfan_capture_read_counts(struct rxfan_capture_counts *out)
{
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++) {
		const uint64_t written = records_written(logs[q]);

		out->written[q] = written;
		out->not_captured[q] = lanes[q].not_captured;
		out->over_cap[q] = lanes[q].over_cap;
		out->write_errors[q] = lanes[q].taken - written;
		out->no_tuple[q] = lanes[q].no_tuple;
	}
}
