/* Runs on the card stand-in. */
#include "rig/card_run.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "rig/rxfan_output.h"
#include "rig/text.h"

namespace rig {

std::vector<int> allowed_cpus()
{
	cpu_set_t set;
	std::vector<int> v;
	// A failed call gives an empty list here, where cpu_set() gives "0".
	if (sched_getaffinity(0, sizeof(set), &set) == 0)
		for (int c = 0; c < CPU_SETSIZE; c++)
			if (CPU_ISSET(c, &set))
				v.push_back(c);
	return v;
}

std::string cpu_set()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	// The text goes straight into an --lcores value, so it must name at least one CPU even when
	// the affinity cannot be read.
	if (sched_getaffinity(0, sizeof(set), &set) != 0)
		return "0";
	std::string out;
	int cpu = 0;
	// Each pass skips one unset CPU or writes one whole run and moves past it: CPUs 4, 5, 6, 7 and
	// 9 give "4-7", then ",9".
	while (cpu < CPU_SETSIZE) {
		if (!CPU_ISSET(cpu, &set)) {
			cpu++;
			continue;
		}
		int last = cpu;
		while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set))
			last++;
		if (!out.empty())
			out += ",";
		out += std::to_string(cpu);
		if (last > cpu)
			out += "-" + std::to_string(last);
		cpu = last + 1;
	}
	return out.empty() ? "0" : out;
}

std::string lcores_on_cpus(unsigned first, unsigned last)
{
	return "(" + std::to_string(first) + "-" + std::to_string(last) + ")@(" + cpu_set() + ")";
}

std::string unique_file_prefix()
{
	// The process id separates processes alive together; the atomic counter separates calls within
	// one process, from several threads too.
	static std::atomic<unsigned> runs;
	return "rig" + std::to_string(getpid()) + "_" + std::to_string(runs++);
}

std::vector<std::string> card_eal(const std::string &lcores, const char *mem)
{
	return {"--no-huge", "--no-pci", "--no-shconf", "--no-telemetry",
		"--file-prefix=" + unique_file_prefix(), "-m", mem,
		"--vdev=net_null0,no-rx=1", "--lcores=" + lcores};
}

/* DPDK leaves an empty runtime directory per file prefix behind; a run of
 * its own prefix takes its directory with it. */
static void remove_runtime_dir(const std::vector<std::string> &eal)
{
	static const std::string opt = "--file-prefix=";
	for (const std::string &a : eal) {
		if (a.compare(0, opt.size(), opt) != 0)
			continue;
		std::string prefix = a.substr(opt.size());
		const char *xdg = getenv("XDG_RUNTIME_DIR");
		// DPDK picks its base directory by user, so both places are tried. rmdir removes only an
		// empty directory, and its failure is ignored.
		for (std::string base : {std::string("/var/run/dpdk"),
					 std::string(xdg ? xdg : "/tmp") + "/dpdk"})
			rmdir((base + "/" + prefix).c_str());
	}
}

CardRun run_on_card(const CardRunOptions &opt)
{
	CardRun r;
	r.dir = std::make_shared<TempDir>(opt.tag);
	Command cmd;
	cmd.argv.push_back(opt.program);
	std::vector<std::string> eal = opt.eal;
	// Options given by the caller are used as they are, and opt.lcores then has no effect.
	if (eal.empty())
		eal = card_eal(opt.lcores.empty() ? lcores_on_cpus(0, 17) : opt.lcores);
	cmd.argv.insert(cmd.argv.end(), eal.begin(), eal.end());
	cmd.argv.push_back("--");
	cmd.argv.insert(cmd.argv.end(), opt.app.begin(), opt.app.end());
	cmd.cwd = r.dir->path();
	cmd.env = opt.env;
	cmd.stop_when = opt.stop_when;
	cmd.stop_signal = opt.stop_signal;
	cmd.timeout_s = opt.timeout_s;
	cmd.file_size = opt.file_size;
	// Only the Result part is assigned, so the directory stored in r.dir above stays.
	static_cast<Result &>(r) = run(cmd);
	// This takes the very options that were run: another card_eal() call would give a new prefix.
	// It waits until run() has returned, when the directory is no longer needed.
	remove_runtime_dir(eal);
	return r;
}

StopWhen after_screens(unsigned n)
{
	/* A screen counts once its closing rule has arrived. */
	return [n](const RunView &v) {
		// The whole output is counted again at each call, so the condition keeps no state; n of 0
		// holds at once.
		size_t done = 0;
		for (size_t at = v.out.find(screen_clear); at != std::string::npos;
		     at = v.out.find(screen_clear, at + 1)) {
			if (v.out.find(screen_rule, at) != std::string::npos)
				done++;
		}
		return done >= n;
	};
}

StopWhen after_rx_lines(unsigned n, double then_s)
{
	// Holds the time the nth line was first seen, -1 until then. The lambda's own captures are
	// const, and copies of it must share one start time. With then_s 2 and the lines seen at 1.5,
	// it holds from 3.5 on.
	auto since = std::make_shared<double>(-1);
	return [n, then_s, since](const RunView &v) {
		if (*since < 0 && count(v.err, "RXFAN: entering main loop on lcore ") >= n)
			*since = v.seconds;
		return *since >= 0 && v.seconds - *since >= then_s;
	};
}

} // namespace rig
