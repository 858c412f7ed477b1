/* rxfan --capture DIR: the host's own dump logs, one record per frame each
 * receive lcore took from its queue, written by a thread of their own so
 * that the receive loops never wait on a file. */
#ifndef RXFAN_CAPTURE_H
#define RXFAN_CAPTURE_H

#include <stdint.h>

#include "capture_record.h"
#include "frame_tuple.h"
#include "rxfan.h"

/* The lock that keeps a second rxfan out of DIR. The stand-in's own lock is
 * cardsim.lock, so the card's logs and the host's may share a directory's
 * parent but never a directory. */
#define RXFAN_CAPTURE_LOCK_NAME "rxfan-capture.lock"

/* Records go to the writer in blocks of this many; each queue has
 * RXFAN_CAPTURE_BLOCKS of them. 2621 records fill 64 KiB less 11 bytes, and
 * 32 blocks hold about 84000 frames of one queue (2 MiB) while the writer
 * has not run: a writer thread that shares its CPU with busy-polling lcores
 * may wait tens of milliseconds for it. */
#define RXFAN_CAPTURE_BLOCK_RECORDS 2621
#define RXFAN_CAPTURE_BLOCKS 32

/* What became of the frames of each queue. For every queue, at the end:
 * received = written + write_errors + not_captured + over_cap + no_tuple. */
struct rxfan_capture_counts {
	uint64_t written[RXFAN_NB_RX_QUEUES];	   /* records that reached the file */
	uint64_t not_captured[RXFAN_NB_RX_QUEUES]; /* frames lost for want of a free block */
	uint64_t over_cap[RXFAN_NB_RX_QUEUES];	   /* frames past --capture-max */
	uint64_t write_errors[RXFAN_NB_RX_QUEUES]; /* records lost to a failed write */
	uint64_t no_tuple[RXFAN_NB_RX_QUEUES];	   /* frames without a flow tuple, not logged */
};

/* capture.cpp */

/* Start-up, on the main lcore: locks DIR, makes its sixteen logs anew and
 * makes the blocks and rings. A DIR that cannot be used ends the process
 * with a line on standard error and "Invalid RXFAN arguments". */
void rxfan_capture_begin(void);
/* Starts the writer thread, just before the roles. */
void rxfan_capture_start(void);
/* The data path of queue's receive lcore: one record per frame of a burst
 * of n, from the frames' tuples, or a count. Never blocks, allocates or
 * prints. */
void rxfan_capture_burst(uint16_t queue, const struct rxfan_burst_tuples *tuples, uint16_t n);
/* Close-down, once the roles have returned: every block written, each log
 * synced and closed, the losses said on standard error, the lock given up.
 * The counts stay for the report. */
void rxfan_capture_end(void);
/* The counts so far; final after rxfan_capture_end. */
void rxfan_capture_read_counts(struct rxfan_capture_counts *out);

/* capture_files.cpp: DIR's lock and logs. Each returns 0 or a negative
 * errno value, after a line on standard error that names the file. */
int rxfan_capture_lock(const char *dir);
void rxfan_capture_unlock(void);
/* Whether DIR/dump_log_<queue> is absent or a regular file, so that a
 * start-up refused for one log leaves every other as it was. */
int rxfan_capture_log_usable(const char *dir, unsigned int queue);
/* Whether DIR/dump_log_<queue> still names the file open on fd. */
bool rxfan_capture_log_is_ours(const char *dir, unsigned int queue, int fd);
/* Makes DIR/dump_log_<queue> as a new, empty file: an earlier regular log
 * is removed, anything else of that name refused. Returns its descriptor. */
int rxfan_capture_new_log(const char *dir, unsigned int queue);

#endif
