/* The test flows: the table rxfan picks under the programmed key, the tuple
 * of each frame, and the set of the flows' tuples (flows.cpp). */
#ifndef RXFAN_FLOWS_H
#define RXFAN_FLOWS_H

#include <stdbool.h>
#include <stdint.h>

#include "rxfan.h"

/* A test flow in the order the card's tuple words take: source address,
 * destination address, source port << 16 | destination port. */
struct rxfan_flow {
	uint32_t tuple[3];
	uint32_t queue;		/* what the tuple selects under the programmed key */
	uint32_t reverse_queue; /* what its reverse selects; queue under a symmetric key */
};

extern struct rxfan_flow rxfan_flow_table[RXFAN_MAX_FLOWS];
extern uint32_t rxfan_flow_table_len;
uint32_t rxfan_flow_queue(const uint32_t tuple[3]);
void rxfan_pick_flows(void);
void rxfan_frame_tuple(unsigned int frame, uint32_t tuple[3]);
/* The set of the test flows' tuples both ways, built from the flow table;
 * whether a tuple is in it. */
void rxfan_flow_set_build(void);
bool rxfan_is_test_flow(const uint32_t tuple[3]);

#endif
