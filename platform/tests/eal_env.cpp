/* Shared start of the in-process test executables: EAL init once, ports. */
#include "eal_env.h"

#include <cstdio>
#include <thread>

#include <gtest/gtest.h>
#include <rte_eal.h>
#include <rte_ethdev.h>

namespace cardsim_test {

std::vector<std::string> eal_args(const std::string &port0_vdev,
				  const std::vector<std::string> &extra_vdevs)
{
	unsigned cpus = std::thread::hardware_concurrency();
	std::vector<std::string> a = {"cardsim_test", "--no-huge", "--no-pci", "--no-shconf",
				      "-m", "512", "--log-level=lib.eal:error",
				      "--vdev=" + port0_vdev};
	for (const std::string &v : extra_vdevs)
		a.push_back("--vdev=" + v);
	a.push_back("--lcores=(0-3)@(0-" + std::to_string(cpus ? cpus - 1 : 0) + ")");
	return a;
}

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

int run_all(int argc, char **argv, const std::string &port0_vdev,
	    const std::vector<std::string> &extra_vdevs)
{
	testing::InitGoogleTest(&argc, argv);
	std::vector<std::string> args = eal_args(port0_vdev, extra_vdevs);
	std::vector<char *> argp;
	for (std::string &s : args)
		argp.push_back(s.data());
	if (rte_eal_init((int)argp.size(), argp.data()) < 0) {
		fprintf(stderr, "rte_eal_init failed\n");
		return 1;
	}
	return RUN_ALL_TESTS();
}

} // namespace cardsim_test
