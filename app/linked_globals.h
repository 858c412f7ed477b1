/* Globals kept only for code linked into the program beside rxfan (the
 * card's driver and its helpers, built against the application's symbols),
 * with C linkage, defined in linked_globals.cpp. rxfan itself never reads
 * them. */
#ifndef RXFAN_LINKED_GLOBALS_H
#define RXFAN_LINKED_GLOBALS_H

#include <stdint.h>

#include "rxfan.h"

struct rte_mbuf;
struct rte_eth_dev_tx_buffer;

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t sent_lock;
extern int32_t save_fd[RXFAN_NB_SAVE];
extern struct rte_mbuf *save_mbufs[RXFAN_NB_SAVE];
/* Made at bring-up and set to count what it drops; never flushed: rxfan
 * sends with rte_eth_tx_burst. */
extern struct rte_eth_dev_tx_buffer *tx_buffer[RXFAN_MAX_PORTS];

#ifdef __cplusplus
}
#endif

#endif
