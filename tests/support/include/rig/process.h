/* One way for every test and benchmark to run a program: an argument vector
 * (never a shell string), a working directory, extra environment, standard
 * output and standard error captured apart, a signal sent once a condition on
 * the output holds, and a hard timeout that kills the run. */
#ifndef RIG_PROCESS_H
#define RIG_PROCESS_H

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace rig {

/* What a stop condition sees while the child runs. */
struct RunView {
	const std::string &out;
	const std::string &err;
	double seconds; /* since the start */
};
using StopWhen = std::function<bool(const RunView &)>;

struct Command {
	std::vector<std::string> argv{}; /* argv[0] is the program's path */
	std::string cwd{};	       /* empty: this process's */
	/* Added to this process's environment, from which every CARDSIM_*
	 * setting is left out: the card stand-in's settings come from the
	 * command alone. */
	std::vector<std::pair<std::string, std::string>> env{};
	std::string stdout_path{};   /* empty: captured; else opened for writing */
	uint64_t address_space = 0; /* RLIMIT_AS of the child in bytes; 0: none */
	/* RLIMIT_FSIZE of the child in bytes, with SIGXFSZ ignored, so that a
	 * write past it comes up short and then fails with EFBIG as on a full
	 * disk; 0: none. */
	uint64_t file_size = 0;
	/* Polled whenever output arrives and every 20 ms; when it returns true,
	 * stop_signal is sent once. */
	StopWhen stop_when{};
	int stop_signal = SIGINT;
	double timeout_s = 120; /* then SIGKILL, and timed_out is set */
};

struct Result {
	std::string out;
	std::string err;
	bool exited = false;
	int exit_code = -1;
	int term_signal = 0;
	bool timed_out = false;
	bool signal_sent = false;
	double signal_at = -1; /* seconds since the start */
	double seconds = 0;
	std::string command; /* for failure messages */
};

/* Runs the command to its end. Throws std::runtime_error when it cannot be
 * started at all; a program that cannot be executed exits with 127. */
Result run(const Command &cmd);

/* How the run ended, with its output, for assertion messages. */
std::string describe(const Result &r);

/* Stop conditions. */
StopWhen when_out_has(const std::string &text);
StopWhen all_of(std::vector<StopWhen> conditions);

} // namespace rig

#endif
