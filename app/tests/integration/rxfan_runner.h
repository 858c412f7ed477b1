/* Runs the rxfan binary as a child process on the card stand-in: its own
 * working directory, EAL options for a host without a card or hugepages,
 * standard output and standard error captured apart, a signal sent when a
 * condition on the output holds, and a hard timeout that kills the run. */
#ifndef RXFAN_RUNNER_H
#define RXFAN_RUNNER_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace rig {

/* A directory of its own for one run, removed when the last owner goes
 * (kept when RIG_KEEP_RUNS is set, to look at a failed run). */
class TempDir {
public:
	explicit TempDir(const std::string &tag);
	~TempDir();
	TempDir(const TempDir &) = delete;
	TempDir &operator=(const TempDir &) = delete;
	const std::string &path() const { return path_; }
	std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
	std::string path_;
};

/* What the stop condition sees while the child runs. */
struct RunView {
	const std::string &out;
	const std::string &err;
	double seconds; /* since the spawn */
};

struct RunOptions {
	std::string program;	      /* defaults to the rxfan under test */
	std::vector<std::string> eal; /* empty: the stand-in's EAL options */
	std::string lcores;	      /* cpu mapping added when empty: all 18 lcores */
	std::vector<std::string> app; /* after "--" */
	std::vector<std::pair<std::string, std::string>> env;
	/* Polled whenever output arrives and every 20 ms; when it returns
	 * true, stop_signal is sent once. */
	std::function<bool(const RunView &)> stop_when;
	int stop_signal = 2; /* SIGINT */
	double timeout_s = 120; /* then SIGKILL, timed_out set */
	std::string tag = "rxfan";
};

struct RunResult {
	std::shared_ptr<TempDir> dir;
	std::string out;
	std::string err;
	bool exited = false;
	int exit_code = -1;
	int term_signal = 0;
	bool timed_out = false;
	bool signal_sent = false;
	double signal_at = -1; /* seconds since spawn */
	double seconds = 0;
	std::string command; /* for failure messages */
};

/* The CPUs this process may run on, in DPDK's cpuset syntax, e.g. "0-15". */
std::string cpu_set();
/* "(first-last)@(cpus)": every lcore in the range floats over every CPU. */
std::string lcores_on_all_cpus(unsigned first, unsigned last);

std::string rxfan_path();
std::string rsscheck_path(); /* empty when rsscheck is not built */

/* The stand-in's EAL options, with the given --lcores value. */
std::vector<std::string> card_eal(const std::string &lcores, const char *mem = "2048");

RunResult run(const RunOptions &opt);

/* Runs a program to completion in dir (no signal), for rsscheck. */
RunResult run_in(const std::shared_ptr<TempDir> &dir, const std::string &program,
		 const std::vector<std::string> &args, double timeout_s = 60);

std::vector<std::string> split_lines(const std::string &text);
std::string read_file(const std::string &path);
size_t count(const std::string &text, const std::string &what);

/* Stop conditions. */
std::function<bool(const RunView &)> after_screens(unsigned n);
std::function<bool(const RunView &)> after_rx_lines(unsigned n, double then_s = 0);
std::function<bool(const RunView &)> after_seconds(double s);
std::function<bool(const RunView &)> when_out_has(const std::string &text);
std::function<bool(const RunView &)> all_of(std::vector<std::function<bool(const RunView &)>> c);

/* A description of how the run ended, for assertion messages. */
std::string describe(const RunResult &r);

} // namespace rig

#endif
