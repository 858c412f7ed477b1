/* A process that starts the EAL through the support library and prints
 * what the start-up's test checks: the CPUs this process may use, the CPUs
 * of each lcore, and the runtime directory, which must exist while the EAL
 * runs (exit status 3 otherwise) and be gone once the process has ended.
 * With the argument "one-cpu" it first keeps only the first of its CPUs,
 * as a taskset of one CPU would. */
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <rte_eal.h>
#include <rte_lcore.h>

#include "rig/eal.h"

/* "4,5,9": the CPUs of the set. */
static std::string cpu_list(const cpu_set_t &set)
{
	std::string out;
	for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
		if (CPU_ISSET(cpu, &set))
			out += (out.empty() ? "" : ",") + std::to_string(cpu);
	return out;
}

int main(int argc, char **argv)
{
	cpu_set_t allowed;
	if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
		perror("sched_getaffinity");
		return 2;
	}
	if (argc > 1 && strcmp(argv[1], "one-cpu") == 0) {
		int first = 0;
		while (!CPU_ISSET(first, &allowed))
			first++;
		CPU_ZERO(&allowed);
		CPU_SET(first, &allowed);
		if (sched_setaffinity(0, sizeof(allowed), &allowed) != 0) {
			perror("sched_setaffinity");
			return 2;
		}
	}
	if (rig::start_eal(rig::EalOptions{}) < 0)
		return 2;
	printf("allowed: %s\n", cpu_list(allowed).c_str());
	unsigned lcore;
	RTE_LCORE_FOREACH(lcore) {
		const rte_cpuset_t cpus = rte_lcore_cpuset(lcore);
		printf("lcore %u: %s\n", lcore, cpu_list(cpus).c_str());
	}
	const char *dir = rte_eal_get_runtime_dir();
	printf("runtime: %s\n", dir);
	return access(dir, F_OK) == 0 ? 0 : 3;
}
