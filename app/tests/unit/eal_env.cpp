/* Entry of the rxfan unit tests: one EAL for the whole executable, with a
 * null device as port 0 and lcores 0 to 18 spread over the machine's CPUs. */
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rte_eal.h>
#include <rte_errno.h>
#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "rxfan.h"

#include "test_util.h"

namespace {

class eal_environment : public ::testing::Environment {
public:
	void SetUp() override
	{
		cpu_set_t cpus;
		int last_cpu = 0;

		if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0)
			for (int c = 0; c < CPU_SETSIZE; c++)
				if (CPU_ISSET(c, &cpus))
					last_cpu = c;
		std::string lcores = "--lcores=(0-" +
				     std::to_string(TEST_EXTRA_TX_LCORE) + ")@(0-" +
				     std::to_string(last_cpu) + ")";
		std::vector<std::string> args = {
			"rxfan_unit_tests", "--no-huge", "--no-pci", "--no-shconf",
			"-m", "256", "--vdev=net_null0,no-rx=1", lcores,
			"--log-level=lib.eal:error"};
		std::vector<char *> argv;
		for (std::string &a : args)
			argv.push_back(a.data());
		argv.push_back(nullptr);
		if (rte_eal_init((int)args.size(), argv.data()) < 0) {
			fprintf(stderr, "rte_eal_init failed for the unit tests\n");
			abort();
		}
	}
};

} // namespace

struct rte_mempool *test_port0_pool()
{
	static struct rte_mempool *pool;
	struct rte_eth_conf conf;

	if (pool != nullptr)
		return pool;
	pool = rte_pktmbuf_pool_create("test_pool", TEST_POOL_SIZE, 0, 0,
				       RXFAN_MBUF_DATA_ROOM, rte_socket_id());
	if (pool == nullptr) {
		fprintf(stderr, "test pool: %s\n", rte_strerror(rte_errno));
		abort();
	}
	memset(&conf, 0, sizeof(conf));
	if (rte_eth_dev_configure(0, 16, 1, &conf) != 0)
		abort();
	for (uint16_t q = 0; q < 16; q++)
		if (rte_eth_rx_queue_setup(0, q, 1024, 0, nullptr, pool) != 0)
			abort();
	if (rte_eth_tx_queue_setup(0, 0, 1024, 0, nullptr) != 0 ||
	    rte_eth_dev_start(0) != 0)
		abort();
	return pool;
}

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	::testing::AddGlobalTestEnvironment(new eal_environment);
	return RUN_ALL_TESTS();
}
