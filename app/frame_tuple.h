/* The flow tuple of a received frame, read from its bytes the way the card
 * parses what it hashes: Ethernet II with at most one 802.1Q tag, IPv4 with
 * any header length, not a later fragment, TCP or UDP. */
#ifndef RXFAN_FRAME_TUPLE_H
#define RXFAN_FRAME_TUPLE_H

#include <stdbool.h>
#include <stdint.h>

struct rte_mbuf;

#ifdef __cplusplus
extern "C" {
#endif

/* Fills tuple with source address, destination address and source port << 16
 * | destination port, in host order, and returns true; returns false, tuple
 * unspecified, for a frame that carries no such tuple or ends before its
 * ports. Reads the frame only, across segments if it has several. */
bool rxfan_tuple_of_frame(const struct rte_mbuf *m, uint32_t tuple[3]);

#ifdef __cplusplus
}
#endif

#endif
