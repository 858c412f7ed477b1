/* --rekey: the card's key changed while traffic flows (rekey.cpp). */
#ifndef RXFAN_REKEY_H
#define RXFAN_REKEY_H

#include <stdbool.h>
#include <stdint.h>

#include <rte_branch_prediction.h>
#include <rte_cycles.h>

/* The transmit role writes the new key once its time
 * has come, noting the TSC and the frames sent; from the moment it starts
 * the writes, --verify judges every frame by the new key, and takes a frame
 * that matches only a key before it (the old one, or one of the three
 * halfway between that the word-by-word writes pass through) as one in
 * flight at the switch, up to in_flight_bound of them in all. */
struct rxfan_rekey_state {
	uint64_t due_tsc;	 /* the TSC the writes are due at; 0: none pending */
	uint64_t start_tsc;	 /* of the start of traffic */
	uint64_t switch_tsc;	 /* after the last of the four writes */
	uint64_t sent_at_switch; /* frames sent when the writes began */
	uint64_t in_flight_bound;
	uint64_t in_flight;	 /* frames judged by an earlier key (receive roles) */
	bool begun;		 /* the writes have begun (release; read with acquire) */
};
extern struct rxfan_rekey_state rxfan_rekey;
/* On the transmit lcore: at the start of traffic; then, between bursts,
 * rxfan_rekey_poll with the frames sent so far. */
void rxfan_rekey_start(void);
void rxfan_rekey_write(uint64_t sent);
static inline void rxfan_rekey_poll(uint64_t sent)
{
	if (unlikely(rxfan_rekey.due_tsc != 0) && rte_rdtsc() >= rxfan_rekey.due_tsc)
		rxfan_rekey_write(sent);
}
/* On a receive lcore: one more frame in flight at the switch, if the bound
 * leaves room for it. */
bool rxfan_rekey_take_in_flight(void);

#endif
