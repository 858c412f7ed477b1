/* The in-process EAL start-up. */
#include "rig/eal.h"

#include <unistd.h>

#include <cstdlib>

#include <rte_eal.h>

#include "rig/card_run.h"

namespace rig {

/* The arguments start_eal passes, the program name first. */
static std::vector<std::string> eal_args(const EalOptions &opt)
{
	std::vector<std::string> a = {"rig_test", "--no-huge", "--no-pci", "--no-shconf",
				      "--no-telemetry", "--file-prefix=" + unique_file_prefix(),
				      "-m", opt.mem, "--log-level=lib.eal:error",
				      "--lcores=" + (opt.lcores.empty() ? lcores_on_cpus(0, opt.last_lcore)
									: opt.lcores)};
	for (const std::string &v : opt.vdevs)
		a.push_back("--vdev=" + v);
	a.insert(a.end(), opt.extra.begin(), opt.extra.end());
	return a;
}

/* DPDK leaves the runtime directory of each file prefix behind, empty with
 * no shared configuration; "" while the EAL has made none. */
static void remove_runtime_dir()
{
	rmdir(rte_eal_get_runtime_dir());
}

int start_eal(const EalOptions &opt)
{
	std::vector<std::string> args = eal_args(opt);
	std::vector<char *> argv;
	for (std::string &s : args)
		argv.push_back(s.data());
	argv.push_back(nullptr);
	/* Also when the start fails after the directory was made. */
	atexit(remove_runtime_dir);
	return rte_eal_init((int)args.size(), argv.data());
}

} // namespace rig
