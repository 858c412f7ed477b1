/* --verify's checks of every received frame, in the order a frame meets them:
 *   1. its flow tuple, read from its bytes with the burst's (none: it must
 *      not be a frame sent, which the card should have dropped; nothing
 *      more);
 *   2. the hash of the tuple and of its reverse under the programmed key and
 *      length, by table, and whether either selects the arrival queue;
 *   3. the hash the device reported with it, if it reported one;
 *   4. its bytes against the frames the transmit role sent, found by their
 *      last bytes; a frame that is none of them is corrupt when its tuple
 *      is a test flow's, either way round, and foreign otherwise.
 * Each count goes to the frame's queue and to its shape (frame_mix.h), read
 * from its bytes. The tables it looks in are filled before the roles run
 * (the hash, the flows) or by the transmit role before its first frame (the
 * frames sent), and only read on the receive lcores. */
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>
#include <map>

#include <rte_byteorder.h>
#include <rte_debug.h>
#include <rte_mbuf.h>
#include <rte_prefetch.h>

#include "config.h"
#include "flows.h"
#include "frame_tuple.h"
#include "rekey.h"
#include "rss_table.h"
#include "verify.h"

struct rxfan_verify_counts rxfan_verify_counts[RXFAN_NB_RX_QUEUES];
struct rxfan_verify_failure rxfan_verify_first_failure[RXFAN_NB_RX_QUEUES];
struct rxfan_verify_counts rxfan_verify_shape_counts[RXFAN_NB_RX_QUEUES][RXFAN_NB_SHAPES];

static struct rxfan_rss_table rss __rte_cache_aligned;
/* Under a key that repeats one 16-bit pattern (the symmetric key), a tuple
 * and its reverse, which swaps 32-bit addresses and 16-bit ports, meet the
 * same key bits: their hashes are equal, and one is computed. */
static bool reverse_hash_is_forward;
/* With --rekey: the tables of the keys the four writes pass through, the
 * first word new, the first two, three, and the whole new key last. */
#define REKEY_STEPS 4
static struct rxfan_rss_table *rekey_rss;

/* The frames sent, each copied whole at start-up: a received frame is
 * compared byte for byte with the copy, never with the transmit role's
 * buffer, whose data a zero-copy card hands back as the received frame.
 * Each copy starts on a cache line of one area. */
#define SENT_ALIGN(len) RTE_ALIGN_CEIL((len), RTE_CACHE_LINE_SIZE)
/* The frames differ in their drawn payload, which ends every frame; its
 * last 8 bytes and the length find the one a received frame must be. Of a
 * 64-byte frame a few of those bytes are header, the rest drawn. */
#define SIGNATURE_LEN 8
#define SENT_SLOT_BITS 11 /* twice the frames: short probe runs */
#define SENT_SLOTS (1u << SENT_SLOT_BITS)

struct sent_frame {
	uint64_t signature;
	uint32_t len;
};

static uint8_t *sent_area;
static uint8_t *sent_bytes[RXFAN_NB_TX_PKTS];
static uint32_t sent_room[RXFAN_NB_TX_PKTS];
static struct sent_frame sent_frames[RXFAN_NB_TX_PKTS];
static uint16_t sent_slots[SENT_SLOTS]; /* frame + 1; 0: empty */
/* Set with release by the transmit lcore once the three above are filled,
 * read with acquire by the receive lcores once per burst. */
static bool sent_known;

/* The frames are sent in a fixed cycle, so each flow direction's frames
 * reach their queue in a known cyclic order: frame i is index seq_pos[i] of
 * the seq_len[d] frames of its direction d = seq_dir[i] in the cycle. The
 * default frames carry their index in their TCP sequence number, which the
 * frame builder leaves as the buffer held it; a frame is known by its bytes
 * all the same, so every shape is checked. */
#define NO_DIRECTION UINT16_MAX
#define SEQ_FIELD_OFF 38
#define SEQ_UNSEEN UINT16_MAX /* a queue's next index of a direction it has not seen */
static uint16_t seq_dir[RXFAN_NB_TX_PKTS];
static uint16_t seq_pos[RXFAN_NB_TX_PKTS];
static uint16_t seq_len[RXFAN_NB_TX_PKTS];
static uint16_t seq_base[RXFAN_NB_TX_PKTS]; /* the direction's first bit in got */

/* What each queue's receive lcore, its one writer, has seen of every
 * direction: the index it expects next, and which indices behind it in
 * the current round of the cycle came. */
struct seq_state {
	uint16_t next[RXFAN_NB_TX_PKTS];
	uint64_t got[RXFAN_NB_TX_PKTS / 64];
} __rte_cache_aligned;
static struct seq_state seq_states[RXFAN_NB_RX_QUEUES];

const char *const rxfan_verify_count_names[RXFAN_VERIFY_NB_COUNTS] = {
	"checked", "wrong_queue", "wrong_hash", "no_hash", "corrupt", "foreign", "no_tuple",
	"should_have_been_dropped", "duplicate", "out_of_order", "skipped",
};

/* In the order of enum rxfan_verify_kind. */
static const char *const kind_names[] = {"none", "wrong_queue", "wrong_hash", "corrupt",
					 "should_have_been_dropped", "duplicate", "out_of_order"};

/* Room for a copy of every frame, as long as --sizes makes each. */
static void make_sent_area(void)
{
	size_t total = 0;

	for (unsigned int i = 0; i < RXFAN_NB_TX_PKTS; i++) {
		sent_room[i] = SENT_ALIGN(rxfan_frames_mixed() ? rxfan_frame_len_of(i) : RXFAN_FRAME_LEN);
		total += sent_room[i];
	}
	free(sent_area);
	sent_area = (uint8_t *)aligned_alloc(RTE_CACHE_LINE_SIZE, total);
	if (sent_area == NULL)
		rte_exit(EXIT_FAILURE, "Cannot allocate %zu bytes for the frames --verify compares\n",
			 total);
	for (size_t i = 0, at = 0; i < RXFAN_NB_TX_PKTS; at += sent_room[i], i++)
		sent_bytes[i] = sent_area + at;
}

void rxfan_verify_prepare(void)
{
	rxfan_rss_table_build(&rss, rxfan_cfg.key, rxfan_cfg.hash_len_bits);
	if (rxfan_cfg.rekey) {
		free(rekey_rss);
		rekey_rss = (struct rxfan_rss_table *)aligned_alloc(
			RTE_CACHE_LINE_SIZE, REKEY_STEPS * sizeof(struct rxfan_rss_table));
		if (rekey_rss == NULL)
			rte_exit(EXIT_FAILURE, "Cannot allocate the hash tables of --rekey's keys\n");
		for (unsigned int step = 0; step < REKEY_STEPS; step++) {
			uint32_t key[4];

			for (unsigned int w = 0; w < 4; w++)
				key[w] = w <= step ? rxfan_cfg.rekey_key[w] : rxfan_cfg.key[w];
			rxfan_rss_table_build(&rekey_rss[step], key, rxfan_cfg.hash_len_bits);
		}
	}
	reverse_hash_is_forward = true;
	for (uint32_t w : rxfan_cfg.key)
		reverse_hash_is_forward = reverse_hash_is_forward && w == rxfan_cfg.key[0] &&
					  (w >> 16) == (w & 0xFFFF);
	rxfan_flow_set_build();
	memset(rxfan_verify_counts, 0, sizeof(rxfan_verify_counts));
	memset(rxfan_verify_first_failure, 0, sizeof(rxfan_verify_first_failure));
	memset(rxfan_verify_shape_counts, 0, sizeof(rxfan_verify_shape_counts));
	memset(sent_slots, 0, sizeof(sent_slots));
	/* No index of any direction seen yet: the first may be any. */
	memset(seq_states, 0, sizeof(seq_states));
	for (struct seq_state &st : seq_states)
		memset(st.next, 0xFF, sizeof(st.next));
	make_sent_area();
	__atomic_store_n(&sent_known, false, __ATOMIC_RELAXED);
}

static inline uint64_t signature_of(const struct rte_mbuf *m)
{
	uint64_t v = 0;

	if (m->pkt_len >= SIGNATURE_LEN) {
		const void *p = rte_pktmbuf_read(m, m->pkt_len - SIGNATURE_LEN, sizeof(v), &v);

		if (p != NULL && p != &v)
			memcpy(&v, p, sizeof(v));
	}
	return (v ^ m->pkt_len) * UINT64_C(0x9E3779B97F4A7C15);
}

static inline uint32_t sent_slot_of(uint64_t signature)
{
	return (uint32_t)(signature >> (64 - SENT_SLOT_BITS));
}

/* Each frame's direction and index, by its tuple; the default frames get
 * their index written into them, once, before the first is sent: the
 * card's clones share the frames' data. */
static void number_frames(struct rte_mbuf *const pkts[RXFAN_NB_TX_PKTS])
{
	std::map<std::array<uint32_t, 3>, uint16_t> dirs;
	const bool mixed = rxfan_frames_mixed();

	memset(seq_len, 0, sizeof(seq_len));
	for (uint16_t i = 0; i < RXFAN_NB_TX_PKTS; i++) {
		std::array<uint32_t, 3> t;

		seq_dir[i] = NO_DIRECTION;
		if (pkts[i] == NULL || !rxfan_tuple_of_frame(pkts[i], t.data()))
			continue;
		const uint16_t d = dirs.emplace(t, (uint16_t)dirs.size()).first->second;

		seq_dir[i] = d;
		seq_pos[i] = seq_len[d]++;
		if (!mixed && pkts[i]->data_len >= SEQ_FIELD_OFF + 4) {
			const rte_be32_t be = rte_cpu_to_be_32(seq_pos[i]);

			memcpy(rte_pktmbuf_mtod_offset(pkts[i], uint8_t *, SEQ_FIELD_OFF), &be,
			       sizeof(be));
		}
	}
	for (uint16_t d = 0, at = 0; d < dirs.size(); at = (uint16_t)(at + seq_len[d]), d++)
		seq_base[d] = at;
}

/* Frames are never longer than their room: populate_pkts builds each as
 * long as --sizes makes it. One that were would find no copy to match. */
void rxfan_verify_learn(struct rte_mbuf *const pkts[RXFAN_NB_TX_PKTS])
{
	number_frames(pkts);
	for (uint16_t i = 0; i < RXFAN_NB_TX_PKTS; i++) {
		const struct rte_mbuf *m = pkts[i];
		struct sent_frame *f = &sent_frames[i];

		if (m == NULL || m->pkt_len > sent_room[i])
			continue;
		const void *p = rte_pktmbuf_read(m, 0, m->pkt_len, sent_bytes[i]);

		if (p == NULL)
			continue;
		if (p != sent_bytes[i])
			memcpy(sent_bytes[i], p, m->pkt_len);
		f->len = m->pkt_len;
		f->signature = signature_of(m);
		uint32_t s = sent_slot_of(f->signature);
		while (sent_slots[s] != 0)
			s = (s + 1) & (SENT_SLOTS - 1);
		sent_slots[s] = (uint16_t)(i + 1);
	}
	__atomic_store_n(&sent_known, true, __ATOMIC_RELEASE);
}

static inline bool same_bytes(const struct rte_mbuf *m, const uint8_t *copy, uint32_t len)
{
	uint32_t off = 0;

	for (const struct rte_mbuf *seg = m; seg != NULL; seg = seg->next) {
		if (seg->data_len > len - off ||
		    memcmp(rte_pktmbuf_mtod(seg, const void *), copy + off, seg->data_len) != 0)
			return false;
		off += seg->data_len;
	}
	return off == len;
}

/* Every frame sent whose signature is the received frame's is compared, so
 * two frames that share one are both found. Returns the frame sent, or -1. */
static inline int sent_frame_of(const struct rte_mbuf *m, bool frames_known)
{
	if (!frames_known)
		return -1;
	const uint64_t signature = signature_of(m);

	for (uint32_t s = sent_slot_of(signature);; s = (s + 1) & (SENT_SLOTS - 1)) {
		const uint16_t at = sent_slots[s];

		if (at == 0)
			return -1;
		const struct sent_frame *f = &sent_frames[at - 1];
		if (f->signature == signature && f->len == m->pkt_len &&
		    same_bytes(m, sent_bytes[at - 1], f->len))
			return at - 1;
	}
}

static inline bool is_sent_frame(const struct rte_mbuf *m, bool frames_known)
{
	return sent_frame_of(m, frames_known) >= 0;
}

static inline bool seq_got(const struct seq_state *st, uint32_t bit)
{
	return (st->got[bit / 64] >> (bit % 64) & 1) != 0;
}

static inline void seq_mark(struct seq_state *st, uint32_t bit, bool got)
{
	const uint64_t mask = UINT64_C(1) << (bit % 64);

	st->got[bit / 64] = got ? st->got[bit / 64] | mask : st->got[bit / 64] & ~mask;
}

/* Moves direction d's expected index on to the one after index k, marking
 * the indices passed over as missing; returns how many there were. */
static inline uint32_t seq_advance(struct seq_state *st, uint16_t d, uint32_t k)
{
	const uint32_t len = seq_len[d];
	uint32_t skipped = 0;

	for (uint32_t j = st->next[d]; j != k; j = j + 1 == len ? 0 : j + 1, skipped++)
		seq_mark(st, seq_base[d] + j, false);
	seq_mark(st, seq_base[d] + k, true);
	st->next[d] = (uint16_t)(k + 1 == len ? 0 : k + 1);
	return skipped;
}

/* Frame i sent, taken off queue: its index against the one the queue
 * expects of its direction. An index ahead passes over the ones between,
 * as lost frames do; one behind that was passed over came late; the last
 * one again is a duplicate. Any other index behind that came in this round
 * starts the next round after losses: which of the two it is, losses can
 * hide, so the rig weighs these counts against the losses the card
 * counted. Returns the counts it adds to. */
static inline uint32_t check_order(uint16_t queue, int i, uint32_t *expected)
{
	const uint16_t d = seq_dir[i];

	if (d == NO_DIRECTION)
		return 0;
	struct seq_state *st = &seq_states[queue];
	const uint32_t k = seq_pos[i], next = st->next[d], len = seq_len[d];

	*expected = next;
	/* The first of its direction: the indices before it belong to a
	 * round this queue did not see, and are taken as come. */
	if (next == SEQ_UNSEEN) {
		for (uint32_t j = 0; j < k; j++)
			seq_mark(st, seq_base[d] + j, true);
		st->next[d] = (uint16_t)k;
		seq_advance(st, d, k);
		*expected = k;
		return 0;
	}
	if (k == next) {
		seq_advance(st, d, k);
		return 0;
	}
	if (k < next && !seq_got(st, seq_base[d] + k)) {
		seq_mark(st, seq_base[d] + k, true);
		return 1u << RXFAN_VERIFY_OUT_OF_ORDER;
	}
	if (k + 1 == (next == 0 ? len : next) && seq_got(st, seq_base[d] + k))
		return 1u << RXFAN_VERIFY_DUPLICATE;
	return seq_advance(st, d, k) != 0 ? 1u << RXFAN_VERIFY_SKIPPED : 0;
}

static void note_failure(uint16_t queue, enum rxfan_verify_kind kind, const uint32_t t[3],
			 uint32_t hash, uint32_t reverse_hash, const struct rte_mbuf *m)
{
	struct rxfan_verify_failure *f = &rxfan_verify_first_failure[queue];

	f->kind = kind;
	memcpy(f->tuple, t, sizeof(f->tuple));
	f->queue = queue;
	f->hash = hash;
	f->reverse_hash = reverse_hash;
	f->reported = (m->ol_flags & RTE_MBUF_F_RX_RSS_HASH) != 0;
	f->reported_hash = f->reported ? m->hash.rss : 0;
	f->expected_queue = hash & (RXFAN_NB_RX_QUEUES - 1);
	f->expected_reverse_queue = reverse_hash & (RXFAN_NB_RX_QUEUES - 1);
}

/* Whether the queue and the reported hash, if any, fit the tuple's hash
 * or its reverse's. */
static inline bool hashes_fit(uint16_t queue, const struct rte_mbuf *m, bool reported,
			      uint32_t hash, uint32_t reverse_hash)
{
	return ((hash & (RXFAN_NB_RX_QUEUES - 1)) == queue ||
		(reverse_hash & (RXFAN_NB_RX_QUEUES - 1)) == queue) &&
	       (!reported || m->hash.rss == hash || m->hash.rss == reverse_hash);
}

/* After the new key's writes began: the hashes the frame is judged by, the
 * new key's, unless it fits only a key before them (the old one or one
 * halfway) and the frames in flight at the switch leave room for it. */
static void rekeyed_hashes(uint16_t queue, const struct rte_mbuf *m, bool reported,
			   const uint32_t t[3], uint32_t *hash, uint32_t *reverse_hash)
{
	const uint64_t now = rxfan_rss_table_hash_both(&rekey_rss[REKEY_STEPS - 1], t);

	if (!hashes_fit(queue, m, reported, (uint32_t)now, (uint32_t)(now >> 32))) {
		bool before = hashes_fit(queue, m, reported, *hash, *reverse_hash);

		for (unsigned int step = 0; !before && step + 1 < REKEY_STEPS; step++) {
			const uint64_t h = rxfan_rss_table_hash_both(&rekey_rss[step], t);

			before = hashes_fit(queue, m, reported, (uint32_t)h, (uint32_t)(h >> 32));
		}
		if (before && rxfan_rekey_take_in_flight())
			return;
	}
	*hash = (uint32_t)now;
	*reverse_hash = (uint32_t)(now >> 32);
}

/* Returns the counts the frame adds to, a bit for each (beyond checked). */
static inline uint32_t check_frame(uint16_t queue, const struct rte_mbuf *m, bool found,
				   const uint32_t t[3], bool frames_known, bool rekeyed)
{
	enum rxfan_verify_kind kind = RXFAN_FAIL_NONE;
	const bool reported = (m->ol_flags & RTE_MBUF_F_RX_RSS_HASH) != 0;
	uint32_t hits = reported ? 0 : 1u << RXFAN_VERIFY_NO_HASH;

	if (!found) {
		if (!is_sent_frame(m, frames_known))
			return hits | 1u << RXFAN_VERIFY_NO_TUPLE;
		if (rxfan_verify_first_failure[queue].kind == RXFAN_FAIL_NONE) {
			const uint32_t none[3] = {};

			note_failure(queue, RXFAN_FAIL_SHOULD_DROP, none, 0, 0, m);
		}
		return hits | 1u << RXFAN_VERIFY_SHOULD_DROP;
	}
	uint32_t hash, reverse_hash;

	if (reverse_hash_is_forward) {
		hash = reverse_hash = rxfan_rss_table_hash(&rss, t);
	} else {
		const uint64_t both = rxfan_rss_table_hash_both(&rss, t);

		hash = (uint32_t)both;
		reverse_hash = (uint32_t)(both >> 32);
	}
	if (unlikely(rekeyed))
		rekeyed_hashes(queue, m, reported, t, &hash, &reverse_hash);

	if ((hash & (RXFAN_NB_RX_QUEUES - 1)) != queue &&
	    (reverse_hash & (RXFAN_NB_RX_QUEUES - 1)) != queue) {
		hits |= 1u << RXFAN_VERIFY_WRONG_QUEUE;
		kind = RXFAN_FAIL_WRONG_QUEUE;
	}
	if (reported && m->hash.rss != hash && m->hash.rss != reverse_hash) {
		hits |= 1u << RXFAN_VERIFY_WRONG_HASH;
		if (kind == RXFAN_FAIL_NONE)
			kind = RXFAN_FAIL_WRONG_HASH;
	}
	const int sent = sent_frame_of(m, frames_known);
	uint32_t expected = 0;

	if (sent < 0) {
		if (rxfan_is_test_flow(t)) {
			hits |= 1u << RXFAN_VERIFY_CORRUPT;
			if (kind == RXFAN_FAIL_NONE)
				kind = RXFAN_FAIL_CORRUPT;
		} else {
			hits |= 1u << RXFAN_VERIFY_FOREIGN;
		}
	} else {
		const uint32_t order = check_order(queue, sent, &expected);

		hits |= order;
		if (kind == RXFAN_FAIL_NONE && (order & 1u << RXFAN_VERIFY_DUPLICATE))
			kind = RXFAN_FAIL_DUPLICATE;
		if (kind == RXFAN_FAIL_NONE && (order & 1u << RXFAN_VERIFY_OUT_OF_ORDER))
			kind = RXFAN_FAIL_OUT_OF_ORDER;
	}
	/* A frame out of order may be one that losses hid; the first frame
	 * that failed another check takes its place as the queue's first. */
	const enum rxfan_verify_kind noted = rxfan_verify_first_failure[queue].kind;

	if (unlikely(kind != RXFAN_FAIL_NONE) &&
	    (noted == RXFAN_FAIL_NONE ||
	     (noted >= RXFAN_FAIL_DUPLICATE && kind < RXFAN_FAIL_DUPLICATE))) {
		note_failure(queue, kind, t, hash, reverse_hash, m);
		if (sent >= 0) {
			rxfan_verify_first_failure[queue].index = seq_pos[sent];
			rxfan_verify_first_failure[queue].expected_index = expected;
		}
	}
	return hits;
}

/* Past its buffer and headers, which the burst's tuples were read from, a
 * frame's bytes are first touched here, all of them by the compare: one miss
 * after another, frame after frame, would cost the memory's latency some 25
 * times a frame. Fetched a frame ahead, the misses overlap. */
#define PREFETCH_AHEAD 1

static inline void prefetch_frame(const struct rte_mbuf *m)
{
	const char *p = rte_pktmbuf_mtod(m, const char *);
	const uint32_t len = m->data_len;

	for (uint32_t off = 0; off < len; off += RTE_CACHE_LINE_SIZE)
		rte_prefetch0(p + off);
}

/* The burst's counts are summed apart and added once, so that the lines the
 * screen reads take one store per count and burst; the counts by shape,
 * which only the report reads, are added frame by frame. */
void rxfan_verify_burst(uint16_t queue, struct rte_mbuf *const pkts[],
			const struct rxfan_burst_tuples *tuples, uint16_t n)
{
	struct rxfan_verify_counts c = {};
	struct rxfan_verify_counts *total = &rxfan_verify_counts[queue];
	struct rxfan_verify_counts *by_shape = rxfan_verify_shape_counts[queue];
	const bool frames_known = __atomic_load_n(&sent_known, __ATOMIC_ACQUIRE);
	const bool rekeyed = rxfan_cfg.rekey && __atomic_load_n(&rxfan_rekey.begun, __ATOMIC_ACQUIRE);

	c.n[RXFAN_VERIFY_CHECKED] = n;
	for (uint16_t i = 0; i < n && i < PREFETCH_AHEAD; i++)
		prefetch_frame(pkts[i]);
	for (uint16_t i = 0; i < n; i++) {
		if (i + PREFETCH_AHEAD < n)
			prefetch_frame(pkts[i + PREFETCH_AHEAD]);
		struct rxfan_verify_counts *shape = &by_shape[rxfan_shape_of_bytes(pkts[i])];
		uint32_t hits = check_frame(queue, pkts[i], tuples->found[i], tuples->tuple[i],
					    frames_known, rekeyed);

		shape->n[RXFAN_VERIFY_CHECKED]++;
		for (; unlikely(hits != 0); hits &= hits - 1) {
			const unsigned int k = (unsigned int)__builtin_ctz(hits);

			c.n[k]++;
			shape->n[k]++;
		}
	}
	for (unsigned int k = 0; k < RXFAN_VERIFY_NB_COUNTS; k++)
		total->n[k] += c.n[k];
}

const char *rxfan_verify_kind_name(enum rxfan_verify_kind kind)
{
	return kind_names[kind];
}

/* After the statistics screen, under its lock: a line per queue and the
 * totals, each column as wide as its name or 12 digits. should_have_been_
 * dropped, which only a run of --frames can count, is the report's alone:
 * the screen keeps the columns it has always had. */
#define SCREEN_COUNTS RXFAN_VERIFY_SHOULD_DROP

void rxfan_verify_draw_block(void)
{
	uint64_t sum[SCREEN_COUNTS] = {};

	printf("\nVerify statistics ==================================\nQueue");
	for (unsigned int k = 0; k < SCREEN_COUNTS; k++)
		printf(" %12s", rxfan_verify_count_names[k]);
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++) {
		printf("\n%5u", q);
		for (unsigned int k = 0; k < SCREEN_COUNTS; k++) {
			const uint64_t v = rxfan_verify_counts[q].n[k];

			printf(" %12" PRIu64, v);
			sum[k] += v;
		}
	}
	printf("\nTotal");
	for (uint64_t v : sum)
		printf(" %12" PRIu64, v);
	puts("\n====================================================");
}
