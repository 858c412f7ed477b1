/* The test frames the transmit role sends (frames.cpp). */
#ifndef RXFAN_FRAMES_H
#define RXFAN_FRAMES_H

#include "rxfan.h"

struct rte_mbuf;

#ifdef __cplusplus
extern "C" {
#endif

/* C linkage: code linked beside rxfan calls it by name. */
int populate_pkts(struct rte_mbuf *pkts[RXFAN_NB_TX_PKTS]);

#ifdef __cplusplus
}
#endif

#endif
