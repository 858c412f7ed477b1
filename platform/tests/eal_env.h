/* The EAL of a test executable, started once through the support library,
 * and port bring-up the way rxfan brings up the card: 16 receive queues, one
 * transmit queue. */
#ifndef CARDSIM_TEST_EAL_ENV_H
#define CARDSIM_TEST_EAL_ENV_H

#include <cstdint>
#include <string>
#include <vector>

struct rte_mempool;

namespace cardsim_test {

/* Configures port with rxq receive queues and one transmit queue of 1024
 * descriptors from pool, and starts it when start is set. */
int bring_up(uint16_t port, uint16_t rxq, bool start, rte_mempool *pool);

/* Starts the EAL with these vdevs (the first one port 0), then runs gtest. */
int run_all(int argc, char **argv, const std::vector<std::string> &vdevs);

} // namespace cardsim_test

#endif
