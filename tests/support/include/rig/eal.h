/* The one EAL start-up of the in-process test executables and benchmarks:
 * no hugepages, no PCI, no shared configuration, no telemetry, a file
 * prefix of the process's own, and lcores 0 to last_lcore floating over the
 * CPUs this process may use. */
#ifndef RIG_EAL_H
#define RIG_EAL_H

#include <string>
#include <vector>

namespace rig {

struct EalOptions {
	unsigned last_lcore = 3;
	const char *mem = "512";		/* -m, in MiB */
	std::vector<std::string> vdevs{};		/* --vdev values, the first one port 0 */
	std::vector<std::string> extra{};		/* further EAL options */
	/* The --lcores value; empty: 0 to last_lcore floating over the CPUs
	 * this process may use. */
	std::string lcores{};
};

/* rte_eal_init with those arguments; returns its result. The runtime
 * directory of the file prefix, which DPDK leaves behind, goes when the
 * process exits. */
int start_eal(const EalOptions &opt);

/* The EAL options of a test executable that links rig_test_eal_main, whose
 * main starts the EAL with them once before the first test (and not to
 * list the tests): each such executable defines this. */
EalOptions test_eal_options();

} // namespace rig

#endif
