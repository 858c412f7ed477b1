/* rxfan test flows: the flow each test frame carries and its direction, and
 * the choice of the flows behind --flows, spread over the 16 queues under the
 * key that rxfan programs into the card. */
#include <string.h>

#include <rte_thash.h>

#include "rxfan.h"

/* 192.168.0.0:1000 to 192.168.0.1:80, flow 0 of every run. */
static const uint32_t test_flow[3] = {0xC0A80000, 0xC0A80001,
				      (1000u << 16) | 80u};

/* The card's key as its registers hold it, first word at 0x118: the word
 * order that rte_softrss_be takes. */
static const uint32_t rss_key[4] = {RXFAN_KEY_WORD, RXFAN_KEY_WORD,
				    RXFAN_KEY_WORD, RXFAN_KEY_WORD};

struct rxfan_flow rxfan_flow_table[RXFAN_MAX_FLOWS];
uint32_t rxfan_flow_table_len;

uint32_t rxfan_flow_queue(const uint32_t tuple[3])
{
	uint32_t in[3] = {tuple[0], tuple[1], tuple[2]};

	return rte_softrss_be(in, RXFAN_HASH_LEN_BITS / 32,
			      (const uint8_t *)rss_key) &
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

static bool same_tuple(const uint32_t a[3], const uint32_t b[3])
{
	return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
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
		if (same_tuple(t, rxfan_flow_table[i].tuple) ||
		    same_tuple(r, rxfan_flow_table[i].tuple))
			return false;
	return true;
}

/* Flow k is sought on queue (q0 + k) mod 16, q0 being flow 0's queue, so that
 * any count of flows is spread as evenly as it can be. The search depends on
 * k alone, never on the count asked for: the flows of a smaller count are the
 * first flows of a larger one. */
void rxfan_pick_flows(void)
{
	const uint32_t n = rxfan_cfg.nb_flows;
	uint64_t state = UINT64_C(0x727866616E); /* fixed seed */

	memcpy(rxfan_flow_table[0].tuple, test_flow, sizeof(test_flow));
	rxfan_flow_table[0].queue = rxfan_flow_queue(test_flow);
	for (uint32_t k = 1; k < n; k++) {
		const uint32_t want = (rxfan_flow_table[0].queue + k) %
				      RXFAN_NB_RX_QUEUES;
		struct rxfan_flow *f = &rxfan_flow_table[k];

		do
			candidate_flow(&state, f->tuple);
		while (rxfan_flow_queue(f->tuple) != want ||
		       !flow_is_new(f->tuple, k));
		f->queue = want;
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
