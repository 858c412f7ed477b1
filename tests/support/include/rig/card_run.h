/* Running a DPDK program on the card stand-in: the EAL options for a host
 * with no card and no hugepages, lcores mapped onto the CPUs this process
 * may use, a working directory of the run's own, and the stop conditions
 * that read rxfan's output. */
#ifndef RIG_CARD_RUN_H
#define RIG_CARD_RUN_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rig/process.h"
#include "rig/temp_dir.h"

namespace rig {

/* The CPUs this process may run on, in DPDK's cpuset syntax ("0-15",
 * "4-7,9"): never assumed to start at 0 or to be all of the machine's. */
std::string cpu_set();
/* The same CPUs one by one, in increasing order. */
std::vector<int> allowed_cpus();
/* "(first-last)@(cpus)": every lcore in the range floats over those CPUs. */
std::string lcores_on_cpus(unsigned first, unsigned last);

/* The EAL options of a run on the stand-in, with the given --lcores value.
 * Every run gets --no-telemetry and a file prefix of its own, so that no
 * other DPDK process (a stopped one, say) can hold up its start. */
std::vector<std::string> card_eal(const std::string &lcores, const char *mem = "2048");
/* A file prefix no other run of this machine uses at the same time. */
std::string unique_file_prefix();

struct CardRunOptions {
	std::string program;	      /* the binary to run; required */
	std::vector<std::string> eal; /* empty: card_eal() with lcores below */
	std::string lcores;	      /* empty: all 18 of rxfan's lcores on every CPU */
	std::vector<std::string> app; /* after "--" */
	std::vector<std::pair<std::string, std::string>> env;
	StopWhen stop_when;
	int stop_signal = SIGINT;
	double timeout_s = 120;
	uint64_t file_size = 0; /* Command::file_size of the run */
	std::string tag = "rxfan";
};

struct CardRun : Result {
	std::shared_ptr<TempDir> dir; /* the run's working directory */
};

/* Runs program with the EAL options, "--" and the application's options, in
 * a new directory of its own. */
CardRun run_on_card(const CardRunOptions &opt);

/* Stop conditions on rxfan's output. */
StopWhen after_screens(unsigned n);
StopWhen after_rx_lines(unsigned n, double then_s = 0);

} // namespace rig

#endif
