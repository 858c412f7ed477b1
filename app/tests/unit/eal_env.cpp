/* The EAL of the rxfan unit tests, started once for the whole executable
 * by the support library's main (a file prefix of its own, no telemetry,
 * lcores 0 to 18 floating over the CPUs this process may use), with two
 * null devices: port 0, which the tests configure and start, and port 1,
 * which only the close-down test closes. */
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include <gtest/gtest.h>
#include <rte_eal.h>
#include <rte_errno.h>
#include <rte_mbuf.h>

#include "rig/card_port.h"
#include "rig/eal.h"
#include "rxfan.h"
#include "test_util.h"

rig::EalOptions rig::test_eal_options()
{
	return {.last_lcore = TEST_EXTRA_TX_LCORE,
		.mem = "256",
		.vdevs = {"net_null0,no-rx=1", "net_null1,no-rx=1"}};
}

namespace {

/* A DPDK process that is stopped (SIGSTOP) in a runtime directory can hold
 * up the start of every other one that shares the directory; this process
 * has a directory of its own and no telemetry socket in it. */
TEST(test_eal, runs_in_a_runtime_directory_of_its_own_without_telemetry)
{
	const std::string dir = rte_eal_get_runtime_dir();
	const std::string name = dir.substr(dir.rfind('/') + 1);
	EXPECT_NE(name, "rte") << dir;
	DIR *d = opendir(dir.c_str());
	ASSERT_NE(d, nullptr) << dir << ": " << strerror(errno);
	while (const struct dirent *e = readdir(d)) {
		const std::string entry = e->d_name;
		EXPECT_NE(entry.rfind("dpdk_telemetry", 0), 0u) << dir << "/" << entry;
	}
	closedir(d);
}

} // namespace

struct rte_mempool *test_port0_pool()
{
	static struct rte_mempool *pool;

	if (pool != nullptr)
		return pool;
	pool = rte_pktmbuf_pool_create("test_pool", TEST_POOL_SIZE, 0, 0,
				       RXFAN_MBUF_DATA_ROOM, rte_socket_id());
	if (pool == nullptr) {
		fprintf(stderr, "test pool: %s\n", rte_strerror(rte_errno));
		abort();
	}
	if (rig::bring_up_card_port(0, pool) != 0)
		abort();
	return pool;
}
