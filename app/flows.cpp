/* rxfan test flows: the flow each test frame carries and its direction, and
 * the choice of the flows behind --flows, spread over the 16 queues in both
 * directions under the key and hash length that rxfan programs into the
 * card; and the set of their tuples both ways. */
#include <string.h>

#include <rte_thash.h>

#include "config.h"
#include "flows.h"
#include "rxfan.h"

/* 192.168.0.0:1000 to 192.168.0.1:80, flow 0 of every run. */
static const uint32_t test_flow[3] = {0xC0A80000, 0xC0A80001,
				      (1000u << 16) | 80u};

/* Draws a flow may take to find one whose two directions both land on the
 * queues it is sought on, before it settles for less. A key that mixes well
 * finds one in 256 draws on average (in 16 under a symmetric key, whose
 * reverse lands where the forward does); one that cannot, an all-zero key
 * say, costs 4096 draws a flow: 0.3 to 0.6 s of start-up for 512 flows here. */
#define FLOW_DRAWS 4096

/* Draws that look for a flow whose directions the key sends apart; a key
 * that parts them for one flow in 16 or more fails to show it in 256 draws
 * once in 10^7. */
#define KEY_PROBES 256

struct rxfan_flow rxfan_flow_table[RXFAN_MAX_FLOWS];
uint32_t rxfan_flow_table_len;

/* The key in rxfan_cfg is in the card's order, first word at 0x118: the word
 * order that rte_softrss_be takes. */
uint32_t rxfan_flow_queue(const uint32_t tuple[3])
{
	uint32_t in[3] = {tuple[0], tuple[1], tuple[2]};

	return rte_softrss_be(in, rxfan_cfg.hash_len_bits / 32,
			      (const uint8_t *)rxfan_cfg.key) &
	       (RXFAN_NB_RX_QUEUES - 1);
}

static void reverse_tuple(const uint32_t t[3], uint32_t r[3])
{
	r[0] = t[1];
	r[1] = t[0];
	r[2] = t[2] << 16 | t[2] >> 16;
}

/* splitmix64: the flows must not draw from rand(), whose sequence belongs to
 * the payload, and must come out the same on every host. */
static uint64_t next_draw(uint64_t *state)
{
	uint64_t z = (*state += UINT64_C(0x9E3779B97F4A7C15));

	z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
	z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
	return z ^ (z >> 31);
}

/* Two hosts of 192.168.0.0/16, a client port from 1024 up, a server port
 * below 1024. */
static void candidate_flow(uint64_t *state, uint32_t t[3])
{
	const uint64_t r = next_draw(state);
	const uint32_t client_port = 1024 + (uint32_t)((r >> 32) & 0xFFFF) % (65536 - 1024);
	const uint32_t server_port = 1 + (uint32_t)(r >> 48) % 1023;

	t[0] = 0xC0A80000 | (uint32_t)(r & 0xFFFF);
	t[1] = 0xC0A80000 | (uint32_t)((r >> 16) & 0xFFFF);
	t[2] = client_port << 16 | server_port;
}

/* Whether the card tells two tuples apart: under hash length 64 it hashes
 * the addresses alone, and flows that differ only in their ports are one
 * flow to it. */
static bool same_to_the_card(const uint32_t a[3], const uint32_t b[3])
{
	for (uint32_t w = 0; w < rxfan_cfg.hash_len_bits / 32; w++)
		if (a[w] != b[w])
			return false;
	return true;
}

/* A new flow must differ from every flow so far in both directions; with two
 * different addresses it also differs from its own reverse. */
static bool flow_is_new(const uint32_t t[3], uint32_t nb_picked)
{
	uint32_t r[3];

	if (t[0] == t[1])
		return false;
	reverse_tuple(t, r);
	for (uint32_t i = 0; i < nb_picked; i++)
		if (same_to_the_card(t, rxfan_flow_table[i].tuple) ||
		    same_to_the_card(r, rxfan_flow_table[i].tuple))
			return false;
	return true;
}

static void set_flow(struct rxfan_flow *f, const uint32_t t[3])
{
	uint32_t r[3];

	memcpy(f->tuple, t, sizeof(f->tuple));
	reverse_tuple(t, r);
	f->queue = rxfan_flow_queue(t);
	f->reverse_queue = rxfan_flow_queue(r);
}

/* How far a flow falls short of the queues it is sought on: 0 both
 * directions right, 1 the forward one, 2 the reverse one, 3 neither. */
static unsigned int shortfall(const struct rxfan_flow *f, uint32_t want,
			      uint32_t want_reverse)
{
	if (f->queue == want)
		return f->reverse_queue == want_reverse ? 0 : 1;
	return f->reverse_queue == want_reverse ? 2 : 3;
}

/* Whether the key sends the two directions of some flow to different
 * queues: a symmetric key never does, and most other keys do for nearly
 * every flow. Draws of a stream of their own, so that the flows drawn
 * after are the same whatever the answer. */
static bool key_parts_directions(void)
{
	uint64_t state = UINT64_C(0x6B6579); /* fixed seed of its own */

	for (unsigned int i = 0; i < KEY_PROBES; i++) {
		uint32_t t[3], r[3];

		candidate_flow(&state, t);
		reverse_tuple(t, r);
		if (rxfan_flow_queue(t) != rxfan_flow_queue(r))
			return true;
	}
	return false;
}

/* The queue flow k's reverse direction is sought on, q0 and r0 being flow
 * 0's two queues. Unless the key parts directions that flow 0's shares, it
 * is r0 + k: under a symmetric key the forward's own queue. Where flow 0's
 * directions share q0 by chance, the first 16 flows still cover every queue
 * once each way, with the reverse of flow k on q0 + k + 1 (of flow 15 on
 * q0 + 1), and each later flow's goes half-way round from its forward. */
static uint32_t reverse_wanted(uint32_t k, uint32_t q0, uint32_t r0, bool parted)
{
	if (r0 != q0 || !parted)
		return (r0 + k) % RXFAN_NB_RX_QUEUES;
	if (k < RXFAN_NB_RX_QUEUES)
		return (q0 + k % (RXFAN_NB_RX_QUEUES - 1) + 1) % RXFAN_NB_RX_QUEUES;
	return (q0 + k + RXFAN_NB_RX_QUEUES / 2) % RXFAN_NB_RX_QUEUES;
}

/* Flow k is sought with its forward direction on queue (q0 + k) mod 16, q0
 * being flow 0's queue, and its reverse on reverse_wanted's, so that any
 * count of flows is spread as evenly as it can be in each direction: 16
 * flows cover every queue once each way, and under a key that parts the
 * directions of flows, those of every flow but flow 0 land apart. Where the
 * key makes such a flow too rare to find within FLOW_DRAWS draws, flow k is
 * the first new draw with the forward queue right, else with the reverse
 * one right, else the first new draw. The search depends on k alone, never
 * on the count asked for: the flows of a smaller count are the first flows
 * of a larger one. */
void rxfan_pick_flows(void)
{
	const uint32_t n = rxfan_cfg.nb_flows;
	uint64_t state = UINT64_C(0x727866616E); /* fixed seed */
	struct rxfan_flow *first = &rxfan_flow_table[0];

	set_flow(first, test_flow);
	const bool parted = n > 1 && first->queue == first->reverse_queue &&
			    key_parts_directions();
	for (uint32_t k = 1; k < n; k++) {
		const uint32_t want = (first->queue + k) % RXFAN_NB_RX_QUEUES;
		const uint32_t want_reverse =
			reverse_wanted(k, first->queue, first->reverse_queue, parted);
		unsigned int best = 4; /* none yet */

		for (unsigned int draws = 0; best != 0 && (draws < FLOW_DRAWS || best == 4);
		     draws++) {
			struct rxfan_flow c;
			uint32_t t[3];

			candidate_flow(&state, t);
			set_flow(&c, t);
			const unsigned int s = shortfall(&c, want, want_reverse);
			if (s < best && flow_is_new(t, k)) {
				rxfan_flow_table[k] = c;
				best = s;
			}
		}
	}
	rxfan_flow_table_len = n;
}

/* Without --flows every frame carries flow 0 one way; with it frame i carries
 * flow (i / 2) mod N, forward when i is even and reversed when it is odd. */
void rxfan_frame_tuple(unsigned int frame, uint32_t tuple[3])
{
	if (!rxfan_cfg.flows_both_ways) {
		memcpy(tuple, test_flow, sizeof(test_flow));
		return;
	}
	const uint32_t *forward =
		rxfan_flow_table[(frame / 2) % rxfan_cfg.nb_flows].tuple;
	if (frame % 2 == 0)
		memcpy(tuple, forward, 3 * sizeof(uint32_t));
	else
		reverse_tuple(forward, tuple);
}

/* Both directions of every test flow, for the receive roles' question
 * whether a frame is one of rxfan's: filled on the main lcore before the
 * roles start, only read by them. */
#define FLOW_SLOT_BITS 11 /* twice the most tuples, 2 * RXFAN_MAX_FLOWS */
#define FLOW_SLOTS (1u << FLOW_SLOT_BITS)
static_assert(FLOW_SLOTS >= 4 * RXFAN_MAX_FLOWS, "the flow set stays at most half full");

struct flow_slot {
	uint32_t tuple[3];
	uint32_t used;
};
static struct flow_slot flow_set[FLOW_SLOTS];

static inline uint32_t flow_slot_of(const uint32_t t[3])
{
	const uint64_t mix = ((uint64_t)t[0] << 32 | t[1]) * UINT64_C(0x9E3779B97F4A7C15) ^
			     (uint64_t)t[2] * UINT64_C(0xC2B2AE3D27D4EB4F);

	return (uint32_t)(mix >> (64 - FLOW_SLOT_BITS));
}

static void add_flow(const uint32_t t[3])
{
	for (uint32_t s = flow_slot_of(t);; s = (s + 1) & (FLOW_SLOTS - 1)) {
		struct flow_slot *f = &flow_set[s];

		if (f->used && memcmp(f->tuple, t, sizeof(f->tuple)) == 0)
			return;
		if (!f->used) {
			memcpy(f->tuple, t, sizeof(f->tuple));
			f->used = 1;
			return;
		}
	}
}

void rxfan_flow_set_build(void)
{
	memset(flow_set, 0, sizeof(flow_set));
	for (uint32_t i = 0; i < rxfan_flow_table_len; i++) {
		uint32_t r[3];

		add_flow(rxfan_flow_table[i].tuple);
		reverse_tuple(rxfan_flow_table[i].tuple, r);
		add_flow(r);
	}
}

bool rxfan_is_test_flow(const uint32_t t[3])
{
	for (uint32_t s = flow_slot_of(t);; s = (s + 1) & (FLOW_SLOTS - 1)) {
		const struct flow_slot *f = &flow_set[s];

		if (!f->used)
			return false;
		if (f->tuple[0] == t[0] && f->tuple[1] == t[1] && f->tuple[2] == t[2])
			return true;
	}
}
