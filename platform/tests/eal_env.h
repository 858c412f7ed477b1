/* One EAL per test executable, with port 0 a null device brought up the way
 * rxfan brings up the card: 16 receive queues, one transmit queue. */
#ifndef CARDSIM_TEST_EAL_ENV_H
#define CARDSIM_TEST_EAL_ENV_H

#include <cstdint>
#include <string>
#include <vector>

struct rte_mempool;

namespace cardsim_test {

/* EAL arguments for the in-process tests: port0_vdev becomes port 0, the
 * extra vdevs the ports after it. */
std::vector<std::string> eal_args(const std::string &port0_vdev,
				  const std::vector<std::string> &extra_vdevs);

/* Configures port with rxq receive queues and one transmit queue of 1024
 * descriptors from pool, and starts it when start is set. */
int bring_up(uint16_t port, uint16_t rxq, bool start, rte_mempool *pool);

/* Runs gtest after rte_eal_init with the given vdevs. */
int run_all(int argc, char **argv, const std::string &port0_vdev,
	    const std::vector<std::string> &extra_vdevs);

} // namespace cardsim_test

#endif
