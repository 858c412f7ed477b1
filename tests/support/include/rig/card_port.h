/* A port brought up the way rxfan brings up the card, for the in-process
 * tests and benchmarks: receive queues and one transmit queue of 1024
 * descriptors each, started. */
#ifndef RIG_CARD_PORT_H
#define RIG_CARD_PORT_H

#include <cstdint>

#include "rig/facts.h"

struct rte_mempool;

namespace rig {

/* Configures port with rx_queues receive queues, their buffers from pool,
 * and one transmit queue, and starts it. Returns 0, or the negative errno
 * value of the first call that failed, which it names on standard error. */
int bring_up_card_port(uint16_t port, rte_mempool *pool, uint16_t rx_queues = n_queues);

} // namespace rig

#endif
