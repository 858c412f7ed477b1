/* Tests of --verify's check of received frames: the 1024 frames of four test
 * flows built and learnt as the transmit role does, then frames made from
 * them (copies, clones, chains, damaged ones, frames of other tuples) given
 * to the receive role's check on a chosen queue with a chosen reported hash;
 * each case's counts on that queue, nothing on the others, and the first
 * failure the report would show. */
#include <string.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rte_mbuf.h>
#include <rte_mempool.h>
#include <rte_thash.h>

#include "config.h"
#include "flows.h"
#include "frames.h"
#include "ports.h"
#include "rekey.h"
#include "rxfan.h"
#include "test_util.h"
#include "verify.h"
#include "window.h"

namespace {

using counts_t = std::array<uint64_t, RXFAN_VERIFY_NB_COUNTS>;

constexpr unsigned int NB_FLOWS = 4;
constexpr unsigned int POOL_SIZE = 2 * RXFAN_NB_TX_PKTS;

/* rxfan's hash of a tuple under the configured key, by DPDK's Toeplitz: the
 * oracle the table hash is held to. */
uint32_t oracle_hash(const uint32_t t[3])
{
	uint32_t in[3] = {t[0], t[1], t[2]};
	return rte_softrss_be(in, rxfan_cfg.hash_len_bits / 32, (const uint8_t *)rxfan_cfg.key);
}

void reverse(const uint32_t t[3], uint32_t r[3])
{
	r[0] = t[1];
	r[1] = t[0];
	r[2] = t[2] << 16 | t[2] >> 16;
}

uint32_t be32_at(const struct rte_mbuf *m, unsigned off)
{
	const uint8_t *p = rte_pktmbuf_mtod_offset(m, const uint8_t *, off);
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void tuple_of_sent(const struct rte_mbuf *m, uint32_t t[3])
{
	for (unsigned w = 0; w < 3; w++)
		t[w] = be32_at(m, 26 + 4 * w);
}

class verify_test : public ::testing::Test {
public:
	static void SetUpTestSuite()
	{
		pool = rte_pktmbuf_pool_create("verify_pool", POOL_SIZE, 0, 0, RXFAN_MBUF_DATA_ROOM,
					       rte_socket_id());
		ASSERT_NE(pool, nullptr);
	}
	static void TearDownTestSuite()
	{
		rte_mempool_free(pool);
		pool = nullptr;
	}

	/* Flows, tables and frames under the key and length given, as main and
	 * the transmit role set them up; learn false: the transmit role has
	 * not come to its frames yet. */
	void start(const std::array<uint32_t, 4> &key, uint32_t hash_len, bool learn = true)
	{
		rxfan_cfg = rxfan_config{};
		rxfan_cfg.verify = true;
		rxfan_cfg.nb_flows = NB_FLOWS;
		rxfan_cfg.flows_both_ways = true;
		memcpy(rxfan_cfg.key, key.data(), sizeof(rxfan_cfg.key));
		rxfan_cfg.hash_len_bits = hash_len;
		rxfan_pick_flows();
		rxfan_verify_prepare();
		saved_pool = rxfan_pktmbuf_pool;
		rxfan_pktmbuf_pool = pool;
		{
			stdout_capture out;
			ASSERT_EQ(populate_pkts(sent), 0);
		}
		if (learn)
			rxfan_verify_learn(sent);
	}

	void TearDown() override
	{
		rxfan_pktmbuf_pool = saved_pool;
		for (struct rte_mbuf *&m : sent) {
			rte_pktmbuf_free(m);
			m = nullptr;
		}
		rxfan_cfg = rxfan_config{};
	}

	uint32_t sent_hash(unsigned i)
	{
		uint32_t t[3];
		tuple_of_sent(sent[i], t);
		return oracle_hash(t);
	}

	/* A received frame: a copy of sent frame i with the hash that the
	 * card would report, in a buffer of its own. */
	struct rte_mbuf *received(unsigned i)
	{
		struct rte_mbuf *m = rte_pktmbuf_copy(sent[i], pool, 0, UINT32_MAX);
		EXPECT_NE(m, nullptr);
		m->hash.rss = sent_hash(i);
		m->ol_flags |= RTE_MBUF_F_RX_RSS_HASH;
		return m;
	}

	/* The queue a correct card puts frame i on. */
	uint16_t queue_of(unsigned i) { return (uint16_t)(sent_hash(i) & (RXFAN_NB_RX_QUEUES - 1)); }

	/* The burst's tuples and the checks, as rx_loop calls them. */
	static void verify(uint16_t queue, struct rte_mbuf *const burst[], uint16_t n)
	{
		struct rxfan_burst_tuples tuples;
		rxfan_tuples_of_burst(burst, n, &tuples);
		rxfan_verify_burst(queue, burst, &tuples, n);
	}

	/* Checks frame m as the receive role of queue would, then frees it. */
	static void check(uint16_t queue, struct rte_mbuf *m)
	{
		verify(queue, &m, 1);
		rte_pktmbuf_free(m);
	}

	static counts_t counts_of(unsigned q)
	{
		counts_t c;
		for (unsigned k = 0; k < RXFAN_VERIFY_NB_COUNTS; k++)
			c[k] = rxfan_verify_counts[q].n[k];
		return c;
	}

	static counts_t only(std::initializer_list<enum rxfan_verify_count> which)
	{
		counts_t c{};
		c[RXFAN_VERIFY_CHECKED] = 1;
		for (auto k : which)
			c[k]++;
		return c;
	}

	static void expect_nothing_but_on(unsigned queue)
	{
		for (unsigned q = 0; q < RXFAN_NB_RX_QUEUES; q++)
			if (q != queue) {
				EXPECT_EQ(counts_of(q), counts_t{}) << "queue " << q;
				EXPECT_EQ(rxfan_verify_first_failure[q].kind, RXFAN_FAIL_NONE) << "queue " << q;
			}
	}

	static struct rte_mempool *pool;
	struct rte_mempool *saved_pool = nullptr;
	struct rte_mbuf *sent[RXFAN_NB_TX_PKTS] = {};
};

struct rte_mempool *verify_test::pool;

constexpr std::array<uint32_t, 4> symmetric = {RXFAN_KEY_WORD, RXFAN_KEY_WORD, RXFAN_KEY_WORD, RXFAN_KEY_WORD};
constexpr std::array<uint32_t, 4> mixed = {0x01234567, 0x89abcdef, 0xdeadbeef, 0x0badf00d};

/* What a case does to the received copy of a frame, and where it puts it. */
struct frame_case {
	const char *name;
	unsigned frame;	/* of the 1024 sent */
	std::function<struct rte_mbuf *(verify_test *, unsigned frame)> make;
	int queue_shift; /* arrival queue: the one the frame's tuple selects, plus this */
	counts_t want;
	enum rxfan_verify_kind failure;
};

void flip(struct rte_mbuf *m, unsigned off)
{
	*rte_pktmbuf_mtod_offset(m, uint8_t *, off) ^= 0x01;
}

TEST_F(verify_test, counts_each_kind_of_frame_on_its_queue_with_the_first_failure)
{
	using M = struct rte_mbuf *;
	auto copy = [](verify_test *t, unsigned i) { return t->received(i); };
	const std::vector<frame_case> cases = {
		{"a copy on its queue", 0, copy, 0, only({}), RXFAN_FAIL_NONE},
		{"a reverse-direction frame on its queue", 1, copy, 0, only({}), RXFAN_FAIL_NONE},
		{"the last frame sent", RXFAN_NB_TX_PKTS - 1, copy, 0, only({}), RXFAN_FAIL_NONE},
		{"a clone sharing the sent frame's data", 6,
		 [](verify_test *t, unsigned i) -> M {
			 M m = rte_pktmbuf_clone(t->sent[i], pool);
			 m->hash.rss = t->sent_hash(i);
			 m->ol_flags |= RTE_MBUF_F_RX_RSS_HASH;
			 return m;
		 },
		 0, only({}), RXFAN_FAIL_NONE},
		{"a copy in two segments, split in the payload signature", 8,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 M tail = rte_pktmbuf_alloc(pool);
			 const uint16_t keep = 68;
			 memcpy(rte_pktmbuf_append(tail, (uint16_t)(m->data_len - keep)),
				rte_pktmbuf_mtod_offset(m, void *, keep), m->data_len - keep);
			 rte_pktmbuf_trim(m, (uint16_t)(m->data_len - keep));
			 EXPECT_EQ(rte_pktmbuf_chain(m, tail), 0);
			 return m;
		 },
		 0, only({}), RXFAN_FAIL_NONE},
		{"on the next queue", 2, copy, 1, only({RXFAN_VERIFY_WRONG_QUEUE}), RXFAN_FAIL_WRONG_QUEUE},
		{"a reported hash one bit off", 3,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 m->hash.rss ^= 0x80000000;
			 return m;
		 },
		 0, only({RXFAN_VERIFY_WRONG_HASH}), RXFAN_FAIL_WRONG_HASH},
		{"on the wrong queue with a wrong hash: the queue is the failure shown", 4,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 m->hash.rss += 1;
			 return m;
		 },
		 5, only({RXFAN_VERIFY_WRONG_QUEUE, RXFAN_VERIFY_WRONG_HASH}), RXFAN_FAIL_WRONG_QUEUE},
		{"no hash reported", 5,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 m->ol_flags &= ~RTE_MBUF_F_RX_RSS_HASH;
			 return m;
		 },
		 0, only({RXFAN_VERIFY_NO_HASH}), RXFAN_FAIL_NONE},
		{"its last byte changed", 10,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 flip(m, m->pkt_len - 1);
			 return m;
		 },
		 0, only({RXFAN_VERIFY_CORRUPT}), RXFAN_FAIL_CORRUPT},
		{"a byte of the unwritten sequence number changed", 11,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 flip(m, 40);
			 return m;
		 },
		 0, only({RXFAN_VERIFY_CORRUPT}), RXFAN_FAIL_CORRUPT},
		{"a byte of the payload signature changed", 12,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 flip(m, RXFAN_PAYLOAD_DRAWN_OFF + 3);
			 return m;
		 },
		 0, only({RXFAN_VERIFY_CORRUPT}), RXFAN_FAIL_CORRUPT},
		{"one byte short", 13,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 rte_pktmbuf_trim(m, 1);
			 return m;
		 },
		 0, only({RXFAN_VERIFY_CORRUPT}), RXFAN_FAIL_CORRUPT},
		{"the payload of another frame of the same flow", 14,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 /* Frame i + 8 carries the same flow the same way. */
			 memcpy(rte_pktmbuf_mtod_offset(m, uint8_t *, 200),
				rte_pktmbuf_mtod_offset(t->sent[i + 2 * NB_FLOWS], uint8_t *, 200), 100);
			 return m;
		 },
		 0, only({RXFAN_VERIFY_CORRUPT}), RXFAN_FAIL_CORRUPT},
		{"a tuple of no test flow, on its own queue", 15,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 uint8_t *src = rte_pktmbuf_mtod_offset(m, uint8_t *, 26);
			 src[0] = 10;
			 uint32_t tu[3];
			 tuple_of_sent(m, tu);
			 m->hash.rss = oracle_hash(tu);
			 return m;
		 },
		 0, only({RXFAN_VERIFY_FOREIGN}), RXFAN_FAIL_NONE},
		{"a tuple of no test flow, on another queue", 15,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 rte_pktmbuf_mtod_offset(m, uint8_t *, 26)[0] = 10;
			 return m;
		 },
		 3, only({RXFAN_VERIFY_FOREIGN, RXFAN_VERIFY_WRONG_QUEUE, RXFAN_VERIFY_WRONG_HASH}),
		 RXFAN_FAIL_WRONG_QUEUE},
		{"a frame without a tuple", 16,
		 [](verify_test *t, unsigned i) -> M {
			 M m = t->received(i);
			 rte_pktmbuf_mtod_offset(m, uint8_t *, 23)[0] = 1; /* ICMP */
			 return m;
		 },
		 0, only({RXFAN_VERIFY_NO_TUPLE}), RXFAN_FAIL_NONE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		start(symmetric, 96);
		struct rte_mbuf *m = c.make(this, c.frame);
		ASSERT_NE(m, nullptr);
		uint32_t t[3];
		tuple_of_sent(m, t);
		const uint16_t q = (uint16_t)((oracle_hash(t) + c.queue_shift) % RXFAN_NB_RX_QUEUES);
		const bool reported = (m->ol_flags & RTE_MBUF_F_RX_RSS_HASH) != 0;
		const uint32_t reported_hash = m->hash.rss;
		check(q, m);
		EXPECT_EQ(counts_of(q), c.want);
		expect_nothing_but_on(q);
		const struct rxfan_verify_failure &f = rxfan_verify_first_failure[q];
		ASSERT_EQ(f.kind, c.failure);
		if (c.failure != RXFAN_FAIL_NONE) {
			uint32_t r[3];
			reverse(t, r);
			EXPECT_EQ(std::vector<uint32_t>(f.tuple, f.tuple + 3), std::vector<uint32_t>(t, t + 3));
			EXPECT_EQ(f.queue, q);
			EXPECT_EQ(f.hash, oracle_hash(t));
			EXPECT_EQ(f.reverse_hash, oracle_hash(r));
			EXPECT_EQ(f.reported, reported);
			EXPECT_EQ(f.reported_hash, reported_hash);
			EXPECT_EQ(f.expected_queue, oracle_hash(t) & 15);
			EXPECT_EQ(f.expected_reverse_queue, oracle_hash(r) & 15);
		}
		TearDown();
	}
}

/* Under a key that sends the two directions of a flow apart, a frame is
 * right on either direction's queue and with either direction's hash, and
 * wrong on a third queue; with length 64, the ports count for nothing. A key
 * of four equal words whose 16-bit halves differ keeps the addresses' share
 * of the hash when they swap, but not the ports'. */
TEST_F(verify_test, takes_either_direction_under_a_key_that_parts_them)
{
	constexpr std::array<uint32_t, 4> equal_words = {0x12345678, 0x12345678, 0x12345678,
							  0x12345678};
	const struct {
		const char *name;
		std::array<uint32_t, 4> key;
		uint32_t len;
	} cases[] = {{"four words, length 96", mixed, 96},
		     {"four words, length 64", mixed, 64},
		     {"12345678 four times, length 96", equal_words, 96}};
	for (const auto &k : cases) {
		SCOPED_TRACE(k.name);
		start(k.key, k.len);
		unsigned frame = RXFAN_NB_TX_PKTS;
		uint32_t t[3], r[3];
		for (unsigned i = 0; i < RXFAN_NB_TX_PKTS && frame == RXFAN_NB_TX_PKTS; i++) {
			tuple_of_sent(sent[i], t);
			reverse(t, r);
			if ((oracle_hash(t) & 15) != (oracle_hash(r) & 15))
				frame = i;
		}
		ASSERT_LT(frame, RXFAN_NB_TX_PKTS) << "no frame whose directions the key parts";
		const uint16_t fq = (uint16_t)(oracle_hash(t) & 15), rq = (uint16_t)(oracle_hash(r) & 15);
		uint16_t other = 0;
		while (other == fq || other == rq)
			other++;

		check(fq, received(frame));
		struct rte_mbuf *m = received(frame);
		m->hash.rss = oracle_hash(r);
		check(rq, m);
		check(other, received(frame));
		EXPECT_EQ(counts_of(fq), only({}));
		EXPECT_EQ(counts_of(rq), only({}));
		EXPECT_EQ(counts_of(other), only({RXFAN_VERIFY_WRONG_QUEUE}));
		EXPECT_EQ(rxfan_verify_first_failure[other].expected_queue, fq);
		EXPECT_EQ(rxfan_verify_first_failure[other].expected_reverse_queue, rq);
		TearDown();
	}
}

/* The first failing frame stays the one shown; later ones are only counted,
 * and a burst's frames are all counted. */
/* After --rekey's writes began, a frame that fits only the old key is one
 * the card classified before the switch: as many pass as the window holds,
 * and a burst on each receive lcore (taken off its ring before the writes,
 * judged after them); one more is a wrong queue. */
TEST_F(verify_test, old_key_frames_after_a_key_change_pass_up_to_what_can_be_in_flight)
{
	start({0x6D5A6D5A, 0x6D5A6D5A, 0x6D5A6D5A, 0x6D5A6D5A}, 96);
	const uint32_t new_key[4] = {0x6d5a56da, 0x255b0ec2, 0x4167253d, 0x43a38fb0};
	rxfan_cfg.rekey = true;
	memcpy(rxfan_cfg.rekey_key, new_key, sizeof(new_key));
	rxfan_verify_prepare();
	rxfan_verify_learn(sent);
	/* A frame that neither direction's hash under the new key puts on its
	 * queue under the old one. */
	unsigned pick = RXFAN_NB_TX_PKTS;
	for (unsigned i = 0; i < RXFAN_NB_TX_PKTS && pick == RXFAN_NB_TX_PKTS; i++) {
		uint32_t t[3], r[3];
		tuple_of_sent(sent[i], t);
		reverse(t, r);
		const uint32_t mask = RXFAN_NB_RX_QUEUES - 1;
		if ((rte_softrss_be(t, 3, (const uint8_t *)new_key) & mask) != queue_of(i) &&
		    (rte_softrss_be(r, 3, (const uint8_t *)new_key) & mask) != queue_of(i))
			pick = i;
	}
	ASSERT_LT(pick, RXFAN_NB_TX_PKTS);
	const uint16_t q = queue_of(pick);
	rxfan_window = {};
	rxfan_window.size = 16;
	rxfan_rekey = {};
	rxfan_rekey_write(0);

	for (unsigned n = 0; n < 16 + RXFAN_NB_RX_QUEUES * RXFAN_BURST_SIZE; n++)
		check(q, received(pick));
	EXPECT_EQ(counts_of(q)[RXFAN_VERIFY_WRONG_QUEUE], 0u);
	check(q, received(pick));
	EXPECT_EQ(counts_of(q)[RXFAN_VERIFY_WRONG_QUEUE], 1u);
	rxfan_window = {};
	rxfan_rekey = {};
}

TEST_F(verify_test, keeps_the_first_failure_of_a_queue)
{
	start(symmetric, 96);
	const uint16_t q = queue_of(0);
	const unsigned other = 2; /* of another flow, wherever it lands */
	struct rte_mbuf *burst[3] = {received(0), received(0), received(other)};
	burst[1]->hash.rss ^= 1;
	burst[2]->ol_flags &= ~RTE_MBUF_F_RX_RSS_HASH;
	flip(burst[2], 1000);
	const uint32_t first_reported = burst[1]->hash.rss;
	verify(q, burst, 3);
	rte_pktmbuf_free_bulk(burst, 3);
	counts_t want{};
	want[RXFAN_VERIFY_CHECKED] = 3;
	want[RXFAN_VERIFY_WRONG_HASH] = 1;
	want[RXFAN_VERIFY_NO_HASH] = 1;
	want[RXFAN_VERIFY_CORRUPT] = 1;
	want[RXFAN_VERIFY_WRONG_QUEUE] = queue_of(other) != q;
	want[RXFAN_VERIFY_DUPLICATE] = 1; /* frame 0 twice, one after the other */
	EXPECT_EQ(counts_of(q), want);
	EXPECT_EQ(rxfan_verify_first_failure[q].kind, RXFAN_FAIL_WRONG_HASH);
	EXPECT_EQ(rxfan_verify_first_failure[q].reported_hash, first_reported);
}

/* Until the transmit role has built its frames, none has been sent: a frame
 * of a test flow is corrupt, one of another tuple foreign. */
TEST_F(verify_test, frames_before_the_sent_ones_are_known)
{
	start(symmetric, 96, false);
	const uint16_t q = queue_of(0);
	check(q, received(0));
	EXPECT_EQ(counts_of(q), only({RXFAN_VERIFY_CORRUPT}));
	rxfan_verify_learn(sent);
	check(q, received(0));
	counts_t want = only({RXFAN_VERIFY_CORRUPT});
	want[RXFAN_VERIFY_CHECKED] = 2;
	EXPECT_EQ(counts_of(q), want);
}

} // namespace

namespace {

std::string hex(uint32_t w)
{
	char b[9];
	snprintf(b, sizeof(b), "%08x", w);
	return b;
}

/* The report's object: every count per queue, and a first failure with no
 * hash reported shows a null reported_hash. */
TEST_F(verify_test, reports_counts_per_queue_and_the_first_failures)
{
	start(symmetric, 96);
	const uint16_t q = queue_of(0);
	struct rte_mbuf *m = received(0);
	m->ol_flags &= ~RTE_MBUF_F_RX_RSS_HASH;
	flip(m, m->pkt_len - 1);
	check(q, m);
	check(q, received(2));

	const nlohmann::ordered_json v = rxfan_verify_report();
	uint32_t t[3];
	tuple_of_sent(sent[0], t);
	const uint32_t h = oracle_hash(t);
	nlohmann::ordered_json want = nlohmann::ordered_json::object();
	for (unsigned k = 0; k < RXFAN_VERIFY_NB_COUNTS; k++)
		want[rxfan_verify_count_names[k]] = std::vector<uint64_t>(RXFAN_NB_RX_QUEUES, 0);
	want["checked"][q] = 2;
	want["no_hash"][q] = 1;
	want["corrupt"][q] = 1;
	want["wrong_queue"][q] = queue_of(2) != q ? 1 : 0;
	want["first_failures"] = std::vector<nlohmann::ordered_json>(RXFAN_NB_RX_QUEUES);
	want["first_failures"][q] = {{"kind", "corrupt"},
				     {"tuple", {hex(t[0]), hex(t[1]), hex(t[2])}},
				     {"queue", q},
				     {"hash", hex(h)},
				     {"reverse_hash", hex(h)},
				     {"reported_hash", nullptr},
				     {"expected_queues", {h & 15, h & 15}}};
	/* Both frames are the TCP frame: its shape holds every count. */
	for (unsigned s = 0; s < RXFAN_NB_SHAPES; s++)
		for (unsigned k = 0; k < RXFAN_VERIFY_NB_COUNTS; k++)
			want["shapes"][rxfan_shape_names[s]][rxfan_verify_count_names[k]] =
				s == RXFAN_SHAPE_TCP ? want[rxfan_verify_count_names[k]][q].get<uint64_t>()
						     : UINT64_C(0);
	EXPECT_EQ(v, want);
}

} // namespace

/* A flow direction's frames, by their index within it, in the order its
 * queue hands them over, and what the queue counts of their order. The
 * frames of frame 0's direction are every 2 * NB_FLOWS-th sent, 128 of
 * them in the cycle. */
TEST_F(verify_test, counts_frames_seen_twice_or_out_of_order_within_a_flow)
{
	const struct {
		const char *name;
		std::vector<unsigned> indices;
		uint64_t duplicate, out_of_order, skipped;
		enum rxfan_verify_kind failure;
		uint32_t index, expected_index; /* of the first failure */
	} cases[] = {
		{"in order", {0, 1, 2, 3}, 0, 0, 0, RXFAN_FAIL_NONE, 0, 0},
		{"from anywhere in the cycle, round its end", {126, 127, 0, 1}, 0, 0, 0,
		 RXFAN_FAIL_NONE, 0, 0},
		{"the last frame again", {0, 1, 1, 2}, 1, 0, 0, RXFAN_FAIL_DUPLICATE, 1, 2},
		{"two frames swapped", {0, 2, 1, 3}, 0, 1, 1, RXFAN_FAIL_OUT_OF_ORDER, 1, 3},
		{"frames lost", {0, 3, 4, 9}, 0, 0, 2, RXFAN_FAIL_NONE, 0, 0},
		/* Behind by more than one: a round lost, taken for the next. */
		{"a round lost after index 5", {4, 5, 2, 3}, 0, 0, 1, RXFAN_FAIL_NONE, 0, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		start(symmetric, 96);
		const uint16_t q = queue_of(0);
		for (unsigned k : c.indices)
			check(q, received(k * 2 * NB_FLOWS));
		const counts_t got = counts_of(q);
		EXPECT_EQ(got[RXFAN_VERIFY_CHECKED], c.indices.size());
		EXPECT_EQ(got[RXFAN_VERIFY_DUPLICATE], c.duplicate);
		EXPECT_EQ(got[RXFAN_VERIFY_OUT_OF_ORDER], c.out_of_order);
		EXPECT_EQ(got[RXFAN_VERIFY_SKIPPED], c.skipped);
		const struct rxfan_verify_failure &f = rxfan_verify_first_failure[q];
		EXPECT_EQ(f.kind, c.failure);
		if (c.failure != RXFAN_FAIL_NONE) {
			EXPECT_EQ(f.index, c.index);
			EXPECT_EQ(f.expected_index, c.expected_index);
		}
		TearDown();
	}
}

/* Under --verify the default frames carry their index within their flow
 * direction in the TCP sequence number, written before the first send. */
TEST_F(verify_test, numbers_the_default_frames_in_their_sequence_field)
{
	start(symmetric, 96);
	for (unsigned i : {0u, 8u, 16u, 1u, 9u, 1023u}) {
		uint32_t be;
		memcpy(&be, rte_pktmbuf_mtod_offset(sent[i], uint8_t *, 38), sizeof(be));
		EXPECT_EQ(rte_be_to_cpu_32(be), i / (2 * NB_FLOWS)) << "frame " << i;
	}
}
