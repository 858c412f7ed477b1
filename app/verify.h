/* --verify: every receive role checks every frame it takes off its queue
 * (the queue its tuple's hash selects, the hash the device reports with it,
 * its bytes against the frames the transmit role sent) and counts what it
 * finds per queue, with the first failing frame of each queue. */
#ifndef RXFAN_VERIFY_H
#define RXFAN_VERIFY_H

#include <stdbool.h>
#include <stdint.h>

#include <rte_common.h>

#include "frame_mix.h"
#include "frame_tuple.h"
#include "rxfan.h"

struct rte_mbuf;

/* What the receive role counts of each queue, in the order of the report's
 * keys and the screen's columns. */
enum rxfan_verify_count {
	RXFAN_VERIFY_CHECKED,	  /* every frame taken off the queue */
	RXFAN_VERIFY_WRONG_QUEUE, /* neither its hash nor its reverse's selects the queue */
	RXFAN_VERIFY_WRONG_HASH, /* the reported hash equals neither */
	RXFAN_VERIFY_NO_HASH,	  /* no hash reported with it */
	RXFAN_VERIFY_CORRUPT,	  /* a tuple of the test flows, the bytes of no frame sent */
	RXFAN_VERIFY_FOREIGN,	  /* a tuple of no test flow */
	RXFAN_VERIFY_NO_TUPLE,	  /* no IPv4 TCP or UDP tuple to check */
	/* A frame sent that the card must not deliver: no tuple (a later
	 * fragment, neither TCP nor UDP, not IPv4). Not counted as no_tuple. */
	RXFAN_VERIFY_SHOULD_DROP,
	/* A frame sent, seen on its queue again before the send cycle could
	 * bring it back: its index in its flow direction already taken. */
	RXFAN_VERIFY_DUPLICATE,
	/* A frame sent that came after a later one of its flow direction on
	 * its queue: an index that was skipped, arriving late. */
	RXFAN_VERIFY_OUT_OF_ORDER,
	/* A frame sent that came after indices of its flow direction that
	 * its queue passed over: frames that never came, which the card's
	 * counted losses may explain. Not a failure. */
	RXFAN_VERIFY_SKIPPED,
	RXFAN_VERIFY_NB_COUNTS
};

/* "checked", "wrong_queue", ...: the names of the counts. */
extern const char *const rxfan_verify_count_names[RXFAN_VERIFY_NB_COUNTS];

/* Counted by the receive lcore of the queue alone; the screen reads them
 * while they grow, each an aligned 64-bit word read whole. */
struct rxfan_verify_counts {
	uint64_t n[RXFAN_VERIFY_NB_COUNTS];
} __rte_cache_aligned;

enum rxfan_verify_kind {
	RXFAN_FAIL_NONE = 0,
	RXFAN_FAIL_WRONG_QUEUE,
	RXFAN_FAIL_WRONG_HASH,
	RXFAN_FAIL_CORRUPT,
	RXFAN_FAIL_SHOULD_DROP,
	RXFAN_FAIL_DUPLICATE,
	RXFAN_FAIL_OUT_OF_ORDER,
};

/* The first frame of a queue that failed a check, under the first check it
 * failed in the order of the kinds. Written once by the queue's receive
 * lcore; read by the report after the roles have ended. */
struct rxfan_verify_failure {
	enum rxfan_verify_kind kind; /* NONE: no frame of the queue failed */
	uint32_t tuple[3];
	uint32_t queue; /* arrived on */
	uint32_t hash;	/* rxfan's, of the tuple */
	uint32_t reverse_hash;
	bool reported;	/* the device reported a hash */
	uint32_t reported_hash;
	uint32_t expected_queue, expected_reverse_queue;
	/* duplicate and out_of_order: the frame's index in its flow direction
	 * and the index its queue expected next. */
	uint32_t index, expected_index;
} __rte_cache_aligned;

extern struct rxfan_verify_counts rxfan_verify_counts[RXFAN_NB_RX_QUEUES];
/* The same counts of each queue by the shape of the frames' bytes
 * (frame_mix.h), for the report alone. */
extern struct rxfan_verify_counts rxfan_verify_shape_counts[RXFAN_NB_RX_QUEUES][RXFAN_NB_SHAPES];
extern struct rxfan_verify_failure rxfan_verify_first_failure[RXFAN_NB_RX_QUEUES];

/* "wrong_queue", "wrong_hash", "corrupt", "should_have_been_dropped". */
const char *rxfan_verify_kind_name(enum rxfan_verify_kind kind);

/* On the main lcore, once the flows are picked and before the roles start:
 * the hash table of the programmed key and the set of the flows' tuples,
 * and room for copies of the frames sent, each as long as --sizes makes
 * it. Ends the process when there is no memory. */
void rxfan_verify_prepare(void);

/* On the transmit lcore, with the frames built and before the first is
 * sent: the frames every received one is compared with. Until then no frame
 * matches one sent, as none has been. */
void rxfan_verify_learn(struct rte_mbuf *const pkts[RXFAN_NB_TX_PKTS]);

/* On the receive lcore of queue, for the n frames of one burst and their
 * tuples. */
void rxfan_verify_burst(uint16_t queue, struct rte_mbuf *const pkts[],
			const struct rxfan_burst_tuples *tuples, uint16_t n);

/* The block of the counts that follows the statistics screen. */
void rxfan_verify_draw_block(void);

#ifdef __cplusplus
#include <nlohmann/json.hpp>

/* The report's "verify" object. */
nlohmann::ordered_json rxfan_verify_report(void);
#endif

#endif
