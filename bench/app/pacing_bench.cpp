/* rxfan's idle modes and closed loop on this host, in one run:
 *   1. open loop, --flows 64, all 18 lcores over every CPU this process
 *      may use: --idle poll beside --idle sleep, taking turns for rounds;
 *      each run's frames sent and received a second and its loss (the c2h
 *      errors' share of what the card took), medians over the rounds;
 *   2. closed loop, --idle sleep --window auto --flows 64, on the same
 *      CPUs: the rates and c2h errors, and where the transmit lcore's time
 *      goes at that rate. The host's hardware counters are out of reach
 *      here (perf stat counts no instructions on this machine), so the
 *      profile samples: every SAMPLE_US the bench stops the transmit
 *      lcore's thread (ptrace), reads its instruction pointer and lets it
 *      go, and names the function each sample fell in from the symbol
 *      tables of the files mapped there (nm). The shares of the samples
 *      per function and per part of the loop are the profile.
 * Rates are whole-run figures from each run's report (--report, after
 * --drain): counts over the report's seconds. Usage: pacing_bench [seconds
 * [rounds]], 5-second runs and 3 rounds by default. */
#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rig/card_run.h"
#include "rig/process.h"
#include "rig/text.h"

namespace {

using nlohmann::json;

constexpr unsigned SAMPLE_US = 500;

struct Figures {
	bool ok = false;
	double sent_pps = 0, received_pps = 0, loss = 0;
	uint64_t c2h_error = 0;
	json window;
};

/* One rxfan run of about `seconds` of traffic on every CPU, read from its
 * report. */
Figures run_rxfan(const std::vector<std::string> &app, double seconds)
{
	rig::CardRunOptions opt;
	opt.program = RIG_RXFAN_BIN;
	opt.app = {"-p", "1", "-T", "1", "--flows", "64", "--drain", "--report", "report.json"};
	opt.app.insert(opt.app.end(), app.begin(), app.end());
	opt.env = {{"CARDSIM_DUMP_MAX", "0"}};
	opt.stop_when = rig::after_screens((unsigned)seconds);
	opt.timeout_s = seconds + 60;
	opt.tag = "rxfan-pacing-bench";
	const rig::CardRun r = rig::run_on_card(opt);
	Figures f;
	std::ifstream in(r.dir->file("report.json"));
	const json rep = in ? json::parse(in, nullptr, false) : json();
	if (!r.exited || r.exit_code != 0 || !rep.is_object()) {
		fprintf(stderr, "rxfan run failed:\n%s\n", rig::describe(r).c_str());
		return f;
	}
	const double s = rep["seconds"];
	const uint64_t taken = rep["card"]["c2h_packet"].get<uint64_t>() + rep["card"]["c2h_error"].get<uint64_t>();
	f.sent_pps = rep["software"]["sent"].get<double>() / s;
	const json &received = rep["software"]["received"];
	f.received_pps = std::accumulate(received.begin(), received.end(), 0.0,
					 [](double a, const json &n) { return a + n.get<double>(); }) / s;
	f.c2h_error = rep["card"]["c2h_error"];
	f.loss = taken > 0 ? (double)f.c2h_error / (double)taken : 0;
	f.window = rep["window"];
	f.ok = true;
	return f;
}

double median(std::vector<double> v)
{
	if (v.empty())
		return 0;
	std::sort(v.begin(), v.end());
	return v[v.size() / 2];
}

/* The thread of lcore 17 (DPDK names it rte-worker-17) of this process's
 * child rxfan, once there is one; 0 when none came within `wait_s`. */
pid_t find_tx_thread(pid_t *process, double wait_s)
{
	const std::string me = std::to_string(getpid());
	const auto start = std::chrono::steady_clock::now();
	while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < wait_s) {
		DIR *proc = opendir("/proc");
		for (dirent *e; proc != nullptr && (e = readdir(proc)) != nullptr;) {
			if (e->d_name[0] < '0' || e->d_name[0] > '9')
				continue;
			const std::string dir = std::string("/proc/") + e->d_name;
			const std::string stat = rig::read_file(dir + "/stat");
			const size_t close = stat.rfind(')');
			char state;
			int ppid;
			if (close == std::string::npos ||
			    sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
			    std::to_string(ppid) != me)
				continue;
			DIR *tasks = opendir((dir + "/task").c_str());
			for (dirent *t; tasks != nullptr && (t = readdir(tasks)) != nullptr;) {
				if (rig::read_file(dir + "/task/" + t->d_name + "/comm") == "rte-worker-17\n") {
					*process = (pid_t)atoi(e->d_name);
					const pid_t tid = (pid_t)atoi(t->d_name);
					closedir(tasks);
					closedir(proc);
					return tid;
				}
			}
			if (tasks != nullptr)
				closedir(tasks);
		}
		if (proc != nullptr)
			closedir(proc);
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}
	return 0;
}

/* Waits for the thread's next stop; a signal meant for the process is
 * handed on, and the wait goes on. false once the thread is gone. */
bool wait_interrupt_stop(pid_t tid)
{
	for (;;) {
		int status;
		if (waitpid(tid, &status, __WALL) != tid || !WIFSTOPPED(status))
			return false;
		if (status >> 16 == PTRACE_EVENT_STOP)
			return true;
		if (ptrace(PTRACE_CONT, tid, nullptr, (void *)(long)WSTOPSIG(status)) != 0)
			return false;
	}
}

/* Instruction pointers of the thread every SAMPLE_US for `seconds`, after
 * `warmup_s`. */
std::vector<uint64_t> sample_thread(pid_t tid, double warmup_s, double seconds)
{
	std::vector<uint64_t> ips;
	std::this_thread::sleep_for(std::chrono::duration<double>(warmup_s));
	if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
		perror("ptrace(PTRACE_SEIZE) of the transmit lcore");
		return ips;
	}
	const auto start = std::chrono::steady_clock::now();
	while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
		if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 || !wait_interrupt_stop(tid))
			return ips;
		user_regs_struct regs;
		if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) == 0)
			ips.push_back(regs.rip);
		if (ptrace(PTRACE_CONT, tid, nullptr, nullptr) != 0)
			return ips;
		std::this_thread::sleep_for(std::chrono::microseconds(SAMPLE_US));
	}
	if (ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) == 0 && wait_interrupt_stop(tid))
		ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
	return ips;
}

/* An executable mapping of the process: its range, and the file's load
 * base (the start of its mapping at offset 0). */
struct Mapping {
	uint64_t start, end, base;
	std::string path;
};

std::vector<Mapping> mappings_of(pid_t process)
{
	std::vector<Mapping> maps;
	std::map<std::string, uint64_t> base;
	for (const std::string &line : rig::split_lines(rig::read_file("/proc/" + std::to_string(process) + "/maps"))) {
		unsigned long long start, end, offset;
		char perms[8], path[4096] = "";
		if (sscanf(line.c_str(), "%llx-%llx %7s %llx %*s %*s %4095s", &start, &end, perms, &offset, path) < 4 ||
		    path[0] != '/')
			continue;
		if (offset == 0 && base.count(path) == 0)
			base[path] = start;
		if (perms[2] == 'x')
			maps.push_back({start, end, 0, path});
	}
	for (Mapping &m : maps)
		m.base = base.count(m.path) ? base[m.path] : 0;
	return maps;
}

/* A file's functions by address, from its symbol table, or its dynamic one
 * when it has none. */
std::map<uint64_t, std::string> symbols_of(const std::string &path)
{
	std::map<uint64_t, std::string> syms;
	for (const bool dynamic : {false, true}) {
		rig::Command cmd;
		cmd.argv = {"/usr/bin/nm", "--defined-only", "-C", path};
		if (dynamic)
			cmd.argv.insert(cmd.argv.begin() + 1, "--dynamic");
		const rig::Result r = rig::run(cmd);
		for (const std::string &line : rig::split_lines(r.out)) {
			unsigned long long addr;
			char type;
			int used = 0;
			if (sscanf(line.c_str(), "%llx %c %n", &addr, &type, &used) < 2 || used == 0)
				continue;
			if (type == 'T' || type == 't' || type == 'W' || type == 'w' || type == 'i')
				syms[addr] = line.substr((size_t)used);
		}
		if (!syms.empty())
			break;
	}
	return syms;
}

std::string base_name(const std::string &path)
{
	return path.substr(path.rfind('/') + 1);
}

/* The part of the transmit loop a function belongs to. */
std::string part_of(const std::string &fn, const std::string &file)
{
	const auto has = [&fn](const char *s) { return fn.find(s) != std::string::npos; };
	if (has("nanosleep") || has("rte_delay_us_sleep") || has("clock_nanosleep"))
		return "asleep (window full, or waiting for the rate)";
	if (has("qdma_pci_read_reg") || has("cardsim::block_read") || has("pthread_mutex") ||
	    has("counter_value") || has("c2h_read") || has("rxfan_read_card_losses"))
		return "card's loss counters read (window full)";
	if (has("rxfan_gate") || has("received_sum") || has("window_"))
		return "gate: window and rate bookkeeping";
	if (has("cardsim::") || has("h2c_") || has("rte_eth_call_tx_callbacks") || has("rte_softrss") ||
	    has("rte_ring"))
		return "card: transmit callback (parse, hash, rings)";
	if (file.find("net_null") != std::string::npos || file.find("mbuf") != std::string::npos ||
	    file.find("mempool") != std::string::npos)
		return "null device's transmit and frees";
	if (has("tx_loop") || has("refcnt_add"))
		return "transmit loop itself";
	return "other";
}

void print_profile(const std::vector<Mapping> &maps, const std::vector<uint64_t> &ips)
{
	std::map<std::string, std::map<uint64_t, std::string>> tables;
	std::map<std::string, unsigned> by_function, by_part;
	for (uint64_t ip : ips) {
		std::string fn = "(unknown)", file;
		for (const Mapping &m : maps) {
			if (ip < m.start || ip >= m.end)
				continue;
			file = base_name(m.path);
			auto &syms = tables[m.path];
			if (syms.empty())
				syms = symbols_of(m.path);
			auto it = syms.upper_bound(ip - m.base);
			if (it != syms.begin())
				fn = std::prev(it)->second;
			break;
		}
		by_function[fn + " [" + file + "]"]++;
		by_part[part_of(fn, file)]++;
	}
	const auto show = [&ips](const std::map<std::string, unsigned> &counts, size_t most) {
		std::vector<std::pair<unsigned, std::string>> rows;
		for (const auto &[name, n] : counts)
			rows.push_back({n, name});
		std::sort(rows.rbegin(), rows.rend());
		for (size_t i = 0; i < rows.size() && i < most; i++)
			printf("  %5.1f%%  %s\n", 100.0 * rows[i].first / (double)ips.size(), rows[i].second.c_str());
	};
	printf("where the transmit lcore's time goes, %zu samples every %u us:\n", ips.size(), SAMPLE_US);
	show(by_part, by_part.size());
	printf("by function (the 15 most sampled):\n");
	show(by_function, 15);
}

} // namespace

int main(int argc, char **argv)
{
	const double seconds = argc > 1 ? atof(argv[1]) : 5;
	const unsigned rounds = argc > 2 ? (unsigned)atoi(argv[2]) : 3;
	if (seconds < 3 || rounds < 1) {
		fprintf(stderr, "usage: pacing_bench [seconds (3 or more) [rounds]]\n");
		return 2;
	}
	printf("pacing_bench: %u CPUs (%s), runs of %.0f s, %u rounds; load average %s", (unsigned)rig::allowed_cpus().size(),
	       rig::cpu_set().c_str(), seconds, rounds, rig::read_file("/proc/loadavg").c_str());

	/* 1: open loop, the two idle modes in turn. */
	std::map<std::string, std::vector<double>> sent, received, loss;
	for (unsigned r = 0; r < rounds; r++) {
		for (const char *mode : {"poll", "sleep"}) {
			const Figures f = run_rxfan({"--idle", mode}, seconds);
			if (!f.ok)
				return 1;
			sent[mode].push_back(f.sent_pps);
			received[mode].push_back(f.received_pps);
			loss[mode].push_back(f.loss);
		}
	}
	for (const char *mode : {"poll", "sleep"})
		printf("open loop, --flows 64, --idle %-5s: sent %.2f Mpps, received %.2f Mpps, loss %.2f%% "
		       "(c2h errors of the frames the card took), medians of %u\n",
		       mode, median(sent[mode]) / 1e6, median(received[mode]) / 1e6, 100 * median(loss[mode]), rounds);

	/* 2: closed loop, with the transmit lcore sampled. */
	std::vector<uint64_t> ips;
	std::vector<Mapping> maps;
	std::thread sampler([&] {
		pid_t process = 0;
		const pid_t tid = find_tx_thread(&process, 30);
		if (tid != 0) {
			ips = sample_thread(tid, 1.0, seconds - 2);
			maps = mappings_of(process);
		}
	});
	const Figures f = run_rxfan({"--idle", "sleep", "--window", "auto"}, seconds);
	sampler.join();
	if (!f.ok)
		return 1;
	printf("closed loop, --flows 64, --idle sleep --window auto: sent %.2f Mpps, received %.2f Mpps, "
	       "c2h errors %llu, window %s\n",
	       f.sent_pps / 1e6, f.received_pps / 1e6, (unsigned long long)f.c2h_error, f.window.dump().c_str());
	if (ips.empty()) {
		fprintf(stderr, "no sample of the transmit lcore\n");
		return 1;
	}
	print_profile(maps, ips);
	return 0;
}
