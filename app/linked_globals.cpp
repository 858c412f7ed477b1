/* Globals kept only for code linked into the program beside rxfan: the
 * card's driver and the helpers built with it against the application's
 * symbols read them by name, so they keep their names and C linkage.
 * rxfan only makes them (sent_lock zeroed at programming, tx_buffer
 * allocated at bring-up) and sends and locks without them. They share one
 * object file, which accel.cpp and ports.cpp reference, so that a static
 * link of rxfan_core keeps all of them. */
#include "linked_globals.h"

extern "C" {
int32_t sent_lock;
int32_t save_fd[RXFAN_NB_SAVE];
struct rte_mbuf *save_mbufs[RXFAN_NB_SAVE];
struct rte_eth_dev_tx_buffer *tx_buffer[RXFAN_MAX_PORTS];
}
