/* The flow tuple of a received frame, read from its bytes the way the card
 * parses what it hashes: Ethernet II with at most one 802.1Q tag, IPv4 with
 * any header length, not a later fragment, TCP or UDP. */
#ifndef RXFAN_FRAME_TUPLE_H
#define RXFAN_FRAME_TUPLE_H

#include <stdbool.h>
#include <stdint.h>

#include "rxfan.h"

struct rte_mbuf;

/* The tuples of one burst's frames, read once for every check of the
 * receive role that needs them (--verify, --capture). */
struct rxfan_burst_tuples {
	uint32_t tuple[RXFAN_BURST_SIZE][3];
	bool found[RXFAN_BURST_SIZE]; /* false: the frame carries none */
};

#ifdef __cplusplus
extern "C" {
#endif

/* Fills tuple with source address, destination address and source port << 16
 * | destination port, in host order, and returns true; returns false, tuple
 * unspecified, for a frame that carries no such tuple or ends before its
 * ports. Reads the frame only, across segments if it has several. */
bool rxfan_tuple_of_frame(const struct rte_mbuf *m, uint32_t tuple[3]);

/* rxfan_tuple_of_frame of each of the n frames (n at most
 * RXFAN_BURST_SIZE), with their buffers fetched ahead. */
void rxfan_tuples_of_burst(struct rte_mbuf *const pkts[], uint16_t n,
			   struct rxfan_burst_tuples *out);

#ifdef __cplusplus
}
#endif

#endif
