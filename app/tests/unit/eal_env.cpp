/* Entry of the rxfan unit tests: one EAL for the whole executable, with a
 * null device as port 0 and lcores 0 to 18 spread over the machine's CPUs. */
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rte_eal.h>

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

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	::testing::AddGlobalTestEnvironment(new eal_environment);
	return RUN_ALL_TESTS();
}
