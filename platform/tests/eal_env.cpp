/* Shared start of the in-process test executables: the EAL once, ports. */
#include "eal_env.h"

#include <cstdio>

#include <gtest/gtest.h>
#include <rte_ethdev.h>

#include "rig/eal.h"

namespace cardsim_test {

// The calls follow the order ethdev demands: configure, queues, start. The first negative return
// goes straight back, leaving the port as the steps before it made it.
int bring_up(uint16_t port, uint16_t rxq, bool start, rte_mempool *pool)
{
	struct rte_eth_conf conf = {};
	int ret = rte_eth_dev_configure(port, rxq, 1, &conf);
	if (ret < 0)
		return ret;
	for (uint16_t q = 0; q < rxq; q++) {
		ret = rte_eth_rx_queue_setup(port, q, 1024, rte_eth_dev_socket_id(port), nullptr,
					     pool);
		if (ret < 0)
			return ret;
	}
	ret = rte_eth_tx_queue_setup(port, 0, 1024, rte_eth_dev_socket_id(port), nullptr);
	if (ret < 0)
		return ret;
	return start ? rte_eth_dev_start(port) : 0;
}

int run_all(int argc, char **argv, const std::vector<std::string> &vdevs)
{
	testing::InitGoogleTest(&argc, argv);
	rig::EalOptions eal;
	eal.vdevs = vdevs;
	// A failed start ends the executable with status 1 before a test has run, so it cannot be
	// taken for a pass.
	if (rig::start_eal(eal) < 0) {
		fprintf(stderr, "rte_eal_init failed\n");
		return 1;
	}
	return RUN_ALL_TESTS();
}

} // namespace cardsim_test
