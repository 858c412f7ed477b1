/* Transmit rate of rxfan against dpdk-testpmd, in one run, on this host:
 *   1. rxfan with the card in CARDSIM_SINK=1 mode (the card takes and counts
 *      every frame, delivers none): frames per second rxfan transmits;
 *   2. dpdk-testpmd in txonly mode, 1450-byte frames, bursts of 32, one
 *      forwarding core, on a null port: frames per second it transmits;
 *   3. rxfan end to end through the card stand-in in normal mode: frames per
 *      second received by the host, beside what was sent, and the share of
 *      the card's frames it counted as c2h errors; with the one test flow,
 *      and with --flows 64, which spreads the frames over all 16 queues;
 *      the --flows 64 rate received is set beside the sink rate with the
 *      same lcores: the share of rxfan's own transmit rate that survives
 *      the card; --flows 64 with --capture, beside the same without,
 *      with the frames the capture's writer could not keep up with; and
 *      --flows 64 with --verify and --capture beside the same without,
 *      each twice, in turn.
 *   4. the --flows 64 run of 3 again with the card classifying by the
 *      Verilated RTL engine (CARDSIM_ENGINE=rtl): what the engine costs a
 *      frame over the model's.
 * Each rate is the growth of a counter between the first screen after a
 * warm-up and the screen that ends the measuring window, over the time
 * between their arrival. End-to-end rates are set beside 8.4 Mpps, 100 Gb/s
 * of 1450-byte frames. Usage: rxfan_bench [seconds [testpmd]], 10 seconds
 * and /usr/bin/dpdk-testpmd by default; rxfan_bench --engines [seconds
 * [rounds]] runs only 4 and the model's row beside it, taking turns for
 * rounds (default 5-second windows, 3 rounds). */
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "rig/card_run.h"
#include "rig/rxfan_output.h"
#include "rig/temp_dir.h"
#include "rig/text.h"

namespace {

/* The counters of one screen that the rates are taken from. */
enum { SENT, RECEIVED, H2C_PACKET, C2H_ERROR, N_COUNTERS };

struct Sample {
	double t;
	uint64_t v[N_COUNTERS];
};

constexpr double line_rate_pps = 8.4e6; /* 100 Gb/s of 1450-byte frames */

/* The CPU time, in ns, that rxfan's transmit lcore (lcore 17, the thread
 * DPDK names rte-worker-17) has run so far, from its schedstat; -1 before
 * there is one. rxfan is this process's child. On a shared host the time a
 * frame takes on the wall holds whatever else ran on the transmit CPU; the
 * thread's own CPU time does not. */
double tx_lcore_cpu_ns()
{
	DIR *proc = opendir("/proc");
	if (proc == nullptr)
		return -1;
	double ns = -1;
	const std::string me = std::to_string(getpid());
	for (dirent *e; ns < 0 && (e = readdir(proc)) != nullptr;) {
		if (e->d_name[0] < '0' || e->d_name[0] > '9')
			continue;
		const std::string dir = std::string("/proc/") + e->d_name;
		/* The parent is the field after the state, after the comm's
		 * closing parenthesis. */
		const std::string stat = rig::read_file(dir + "/stat");
		size_t close = stat.rfind(')');
		if (close == std::string::npos)
			continue;
		char state;
		int ppid;
		if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 ||
		    std::to_string(ppid) != me)
			continue;
		DIR *tasks = opendir((dir + "/task").c_str());
		if (tasks == nullptr)
			continue;
		for (dirent *t; (t = readdir(tasks)) != nullptr;) {
			const std::string task = dir + "/task/" + t->d_name;
			if (t->d_name[0] == '.' || rig::read_file(task + "/comm") != "rte-worker-17\n")
				continue;
			ns = strtod(rig::read_file(task + "/schedstat").c_str(), nullptr);
			break;
		}
		closedir(tasks);
	}
	closedir(proc);
	return ns;
}

/* Arrival time of every screen, recorded while the run goes on, with the
 * transmit lcore's CPU time then. */
struct Watch {
	std::string start_marker;
	std::string end_marker;
	size_t seen = 0;
	std::vector<double> at;
	double warmup_s, window_s;
	std::vector<double> tx_cpu_ns = {};
	bool operator()(const rig::RunView &v)
	{
		size_t n = 0;
		for (size_t p = v.out.find(start_marker); p != std::string::npos;
		     p = v.out.find(start_marker, p + 1)) {
			if (v.out.find(end_marker, p) == std::string::npos)
				break;
			n++;
		}
		while (seen < n) {
			at.push_back(v.seconds);
			tx_cpu_ns.push_back(seen < n - 1 ? -1 : tx_lcore_cpu_ns());
			seen++;
		}
		/* Stop once a screen arrives window_s after the first one that
		 * came after the warm-up. */
		for (size_t i = 0; i < at.size(); i++)
			if (at[i] >= warmup_s)
				return at.back() - at[i] >= window_s;
		return false;
	}
};

/* Growth of counter i from the first sample after the warm-up to the last,
 * and the time between them; false when the window holds fewer than two. */
bool growth(const std::vector<Sample> &s, double warmup_s, int i, uint64_t *d, double *span)
{
	size_t first = 0;
	while (first < s.size() && s[first].t < warmup_s)
		first++;
	if (first + 1 >= s.size())
		return false;
	const Sample &a = s[first], &b = s.back();
	*span = b.t - a.t;
	*d = b.v[i] - a.v[i];
	return true;
}

double rate(const std::vector<Sample> &s, double warmup_s, int i, double *span)
{
	uint64_t d = 0;
	if (!growth(s, warmup_s, i, &d, span))
		return 0;
	return (double)d / *span;
}

std::string list(const std::vector<int> &c, size_t from, size_t to)
{
	std::string s;
	for (size_t i = from; i < to; i++)
		s += (s.empty() ? "" : ",") + std::to_string(c[i]);
	return s;
}

struct RxfanFigures {
	double sent_pps = 0, received_pps = 0, span = 0;
	double c2h_error_share = 0; /* of the frames the card took, in the window */
	uint64_t not_captured = 0;  /* with --capture: over the whole run, from its lines */
	/* CPU time of the transmit lcore a frame sent, in the window; 0 when
	 * its thread could not be read. */
	double tx_cpu_ns_per_frame = 0;
	bool ok = false;
};

/* The frames --capture lost for want of a free block, as its lines at the
 * end of the run count them. */
uint64_t frames_not_captured(const std::string &err)
{
	static const std::regex line("capture: dump_log_[0-9]+: ([0-9]+) frames not captured");
	uint64_t n = 0;
	for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator(); ++it)
		n += strtoull((*it)[1].str().c_str(), nullptr, 10);
	return n;
}

struct RxfanRun {
	std::string lcores;
	bool sink = false;
	std::vector<std::string> app; /* after -p 1 -T 1 */
	bool rtl = false;	      /* CARDSIM_ENGINE=rtl */
};

RxfanFigures run_rxfan(const RxfanRun &how, double window_s, double warmup_s)
{
	Watch w{rig::screen_clear, rig::screen_rule, 0, {}, warmup_s, window_s};
	rig::CardRunOptions opt;
	opt.program = RIG_RXFAN_BIN;
	opt.eal = rig::card_eal(how.lcores);
	opt.app = {"-p", "1", "-T", "1"};
	opt.app.insert(opt.app.end(), how.app.begin(), how.app.end());
	if (how.sink)
		opt.env = {{"CARDSIM_SINK", "1"}};
	if (how.rtl)
		opt.env.push_back({"CARDSIM_ENGINE", "rtl"});
	opt.env.push_back({"CARDSIM_DUMP_MAX", "0"});
	opt.stop_when = [&w](const rig::RunView &v) { return w(v); };
	opt.timeout_s = warmup_s + window_s + 60;
	opt.tag = "rxfan-bench";
	rig::CardRun r = rig::run_on_card(opt);
	rig::Output o = rig::cut_output(r.out);
	RxfanFigures f;
	if (!r.exited || r.exit_code != 0 || !o.problem.empty() || o.screens.size() < 2) {
		fprintf(stderr, "rxfan run failed:\n%s\n", rig::describe(r).c_str());
		return f;
	}
	std::vector<Sample> s;
	for (size_t i = 0; i < o.screens.size() && i < w.at.size(); i++) {
		const rig::Screen &sc = o.screens[i];
		s.push_back({w.at[i], {sc.sent, sc.total_received, sc.h2c_packet, sc.c2h_error}});
	}
	/* The first screen after the warm-up and the last, as growth() takes
	 * them, when the CPU time was read at both. */
	size_t first = 0;
	while (first < s.size() && s[first].t < warmup_s)
		first++;
	const size_t last = s.size() - 1;
	if (first < last && w.tx_cpu_ns[first] >= 0 && w.tx_cpu_ns[last] >= 0 &&
	    s[last].v[SENT] > s[first].v[SENT])
		f.tx_cpu_ns_per_frame = (w.tx_cpu_ns[last] - w.tx_cpu_ns[first]) /
					(double)(s[last].v[SENT] - s[first].v[SENT]);
	f.sent_pps = rate(s, warmup_s, SENT, &f.span);
	f.received_pps = rate(s, warmup_s, RECEIVED, &f.span);
	uint64_t taken = 0, errors = 0;
	if (growth(s, warmup_s, H2C_PACKET, &taken, &f.span) && growth(s, warmup_s, C2H_ERROR, &errors, &f.span) &&
	    taken > 0)
		f.c2h_error_share = (double)errors / (double)taken;
	f.not_captured = frames_not_captured(r.err);
	f.ok = true;
	return f;
}

/* One end-to-end row: what was sent and received, the c2h errors, and the
 * received rate beside the line rate. */
RxfanFigures end_to_end_row(const char *what, const RxfanRun &how, double window_s, double warmup_s)
{
	RxfanFigures f = run_rxfan(how, window_s, warmup_s);
	printf("rxfan end to end through the card, %s, --lcores=%s: sent %.2f Mpps, received %.2f Mpps (%.0f%% of %.1f Mpps)"
	       " over %.1f s, c2h errors %.2f%% of the frames the card took\n",
	       what, how.lcores.c_str(), f.sent_pps / 1e6, f.received_pps / 1e6,
	       100 * f.received_pps / line_rate_pps, line_rate_pps / 1e6, f.span, 100 * f.c2h_error_share);
	fflush(stdout);
	return f;
}

double run_testpmd(const std::string &testpmd, const std::string &main_cpu, const std::string &fwd_cpu,
		   double window_s, double warmup_s, double *span)
{
	Watch w{"Port statistics ====", "\n  " + std::string(76, '#') + "\n", 0, {}, warmup_s, window_s};
	rig::CardRunOptions opt;
	opt.program = testpmd;
	/* rxfan's EAL options; txonly never polls the port, so no-rx=1 on the
	 * null device changes nothing for testpmd. */
	opt.eal = rig::card_eal("0@" + main_cpu + ",1@" + fwd_cpu);
	opt.app = {"--forward-mode=txonly", "--txpkts=1450", "--burst=32", "--nb-cores=1",
		   "--stats-period=1"};
	opt.stop_when = [&w](const rig::RunView &v) { return w(v); };
	opt.timeout_s = warmup_s + window_s + 60;
	opt.tag = "testpmd-bench";
	rig::CardRun r = rig::run_on_card(opt);
	static const std::regex tx("TX-packets: +([0-9]+) +TX-errors");
	std::vector<Sample> s;
	size_t i = 0;
	for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), tx);
	     it != std::sregex_iterator() && i < w.at.size(); ++it, ++i)
		s.push_back({w.at[i], {strtoull((*it)[1].str().c_str(), nullptr, 10)}});
	if (s.size() < 2) {
		fprintf(stderr, "testpmd run failed:\n%s\n", rig::describe(r).c_str());
		return 0;
	}
	return rate(s, warmup_s, SENT, span);
}

/* What the RTL engine costs a frame over the model's, from two --flows 64
 * runs: the card classifies every frame inside the transmit call, so the
 * transmit lcore's CPU time a frame holds the engine's cost, and the
 * difference of those times between the engines is what the RTL engine
 * adds. The wall time a frame (1 / the rate sent) is shown beside it: on a
 * shared host it also holds what else ran on the transmit CPU. The received
 * rates may be held back by the receive lcores on a busy host. */
bool engine_cost_line(const RxfanFigures &model, const RxfanFigures &rtl)
{
	const bool ok = model.tx_cpu_ns_per_frame > 0 && rtl.tx_cpu_ns_per_frame > 0;
	const double added = rtl.tx_cpu_ns_per_frame - model.tx_cpu_ns_per_frame;
	const bool met = ok && added <= 100;
	auto wall_ns = [](const RxfanFigures &f) { return f.sent_pps > 0 ? 1e9 / f.sent_pps : 0.0; };
	printf("target RTL engine at most 100 ns a frame over the model's, --flows 64: %s (transmit "
	       "lcore CPU %.0f vs %.0f ns a frame, %+.0f ns; wall %.0f vs %.0f ns a frame, %+.0f ns; "
	       "sent %.2f vs %.2f Mpps, received %.2f vs %.2f Mpps)\n",
	       met ? "met" : "NOT met", rtl.tx_cpu_ns_per_frame, model.tx_cpu_ns_per_frame, added,
	       wall_ns(rtl), wall_ns(model), wall_ns(rtl) - wall_ns(model), rtl.sent_pps / 1e6,
	       model.sent_pps / 1e6, rtl.received_pps / 1e6, model.received_pps / 1e6);
	fflush(stdout);
	return met;
}

double median(std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v[v.size() / 2];
}

/* --engines: the --flows 64 rate end to end with the model's engine and
 * with the RTL engine, taking turns for some rounds, as the host is shared
 * and noisy; the figure of each is its median. */
int engines_only(double window, unsigned rounds, double warmup)
{
	const std::vector<int> c = rig::allowed_cpus();
	if (c.size() < 2) {
		fprintf(stderr, "rxfan_bench: needs at least 2 CPUs, has %zu\n", c.size());
		return 2;
	}
	const std::string lcores =
		"(0-16)@(" + list(c, 0, c.size() - 1) + "),17@" + std::to_string(c.back());
	const std::vector<std::string> flows64 = {"--flows", "64"};
	printf("rxfan_bench --engines: %zu CPUs, %.0f s windows after %.0f s warm-up, %u rounds\n",
	       c.size(), window, warmup, rounds);
	fflush(stdout);
	std::vector<double> model_sent, model_received, model_cpu, rtl_sent, rtl_received, rtl_cpu;
	for (unsigned r = 0; r < rounds; r++) {
		RxfanFigures m = end_to_end_row("--flows 64, model engine", {lcores, false, flows64},
						window, warmup);
		RxfanFigures t = end_to_end_row("--flows 64, CARDSIM_ENGINE=rtl",
						{lcores, false, flows64, true}, window, warmup);
		if (!m.ok || !t.ok)
			return 1;
		printf("transmit lcore CPU a frame: model %.0f ns, RTL %.0f ns\n", m.tx_cpu_ns_per_frame,
		       t.tx_cpu_ns_per_frame);
		fflush(stdout);
		model_sent.push_back(m.sent_pps);
		model_received.push_back(m.received_pps);
		model_cpu.push_back(m.tx_cpu_ns_per_frame);
		rtl_sent.push_back(t.sent_pps);
		rtl_received.push_back(t.received_pps);
		rtl_cpu.push_back(t.tx_cpu_ns_per_frame);
	}
	RxfanFigures model, rtl;
	model.sent_pps = median(model_sent);
	model.received_pps = median(model_received);
	model.tx_cpu_ns_per_frame = median(model_cpu);
	rtl.sent_pps = median(rtl_sent);
	rtl.received_pps = median(rtl_received);
	rtl.tx_cpu_ns_per_frame = median(rtl_cpu);
	printf("medians of %u rounds:\n", rounds);
	return engine_cost_line(model, rtl) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc > 1 && strcmp(argv[1], "--engines") == 0)
		return engines_only(argc > 2 ? atof(argv[2]) : 5.0,
				    argc > 3 ? (unsigned)atoi(argv[3]) : 3, 2.0);
	double window = argc > 1 ? atof(argv[1]) : 10.0;
	const std::string testpmd = argc > 2 ? argv[2] : "/usr/bin/dpdk-testpmd";
	const double warmup = 2.0;
	/* Before any run, so that a missing testpmd costs no measuring time. */
	if (access(testpmd.c_str(), X_OK) != 0) {
		fprintf(stderr, "rxfan_bench: cannot run %s: %s; dpdk-testpmd comes with Debian's package dpdk-dev\n",
			testpmd.c_str(), strerror(errno));
		return 2;
	}
	std::vector<int> c = rig::allowed_cpus();
	if (c.size() < 2) {
		fprintf(stderr, "rxfan_bench: needs at least 2 CPUs, has %zu\n", c.size());
		return 2;
	}
	/* The transmitting lcore has the last CPU to itself in both programs. */
	const std::string last = std::to_string(c.back());
	const std::string others = list(c, 0, c.size() - 1);
	const std::string rxfan_tx_alone = "(0-16)@(" + others + "),17@" + last;
	const std::string rxfan_all = rig::lcores_on_cpus(0, 17);

	printf("rxfan_bench: %zu CPUs, %.0f s windows after %.0f s warm-up, 1450-byte frames, bursts of 32\n",
	       c.size(), window, warmup);
	fflush(stdout);

	/* One transmit core beside the statistics lcore, as testpmd has one
	 * forwarding core beside its main lcore. */
	const std::string rxfan_tx_only = "16@" + std::to_string(c[0]) + ",17@" + last;
	RxfanFigures sink = run_rxfan({rxfan_tx_only, true, {}}, window, warmup);
	printf("rxfan, CARDSIM_SINK=1, --lcores=%s: sent %.2f Mpps over %.1f s\n", rxfan_tx_only.c_str(),
	       sink.sent_pps / 1e6, sink.span);
	fflush(stdout);

	double span = 0;
	double pmd = run_testpmd(testpmd, std::to_string(c[0]), last, window, warmup, &span);
	printf("dpdk-testpmd txonly, net_null0, --lcores=0@%d,1@%s: sent %.2f Mpps over %.1f s\n", c[0],
	       last.c_str(), pmd / 1e6, span);
	fflush(stdout);

	/* The whole rig: sixteen receive lcores polling beside the transmit
	 * lcore, which still has its CPU to itself; then all 18 lcores
	 * floating over every CPU, as the rig runs by default. */
	RxfanFigures sink_rig = run_rxfan({rxfan_tx_alone, true, {}}, window, warmup);
	printf("rxfan, CARDSIM_SINK=1, --lcores=%s: sent %.2f Mpps over %.1f s\n", rxfan_tx_alone.c_str(),
	       sink_rig.sent_pps / 1e6, sink_rig.span);
	fflush(stdout);
	RxfanFigures sink_all = run_rxfan({rxfan_all, true, {}}, window, warmup);
	printf("rxfan, CARDSIM_SINK=1, --lcores=%s: sent %.2f Mpps over %.1f s\n", rxfan_all.c_str(),
	       sink_all.sent_pps / 1e6, sink_all.span);
	fflush(stdout);

	RxfanFigures e2e = end_to_end_row("one flow", {rxfan_all, false, {}}, window, warmup);

	/* All test frames land on queue 7: its lcore and the transmit lcore
	 * each get a CPU of their own, the others share the rest. */
	RxfanFigures pinned;
	if (c.size() >= 4) {
		const std::string q7 = std::to_string(c[c.size() - 2]);
		const std::string e2e_pinned = "(0-6,8-16)@(" + list(c, 0, c.size() - 2) + "),7@" + q7 + ",17@" + last;
		pinned = end_to_end_row("one flow", {e2e_pinned, false, {}}, window, warmup);
	}

	/* With 64 flows every receive lcore drains a sixteenth of the frames,
	 * so none of them can have a CPU of its own here: the transmit lcore
	 * keeps its own, the 17 others share the rest. The sink row shows what
	 * rxfan's own transmit path does with 64 flows, apart from the card. */
	const std::vector<std::string> flows64 = {"--flows", "64"};
	RxfanFigures f64_sink = run_rxfan({rxfan_tx_alone, true, flows64}, window, warmup);
	printf("rxfan --flows 64, CARDSIM_SINK=1, --lcores=%s: sent %.2f Mpps over %.1f s\n",
	       rxfan_tx_alone.c_str(), f64_sink.sent_pps / 1e6, f64_sink.span);
	fflush(stdout);
	RxfanFigures f64 = end_to_end_row("--flows 64", {rxfan_tx_alone, false, flows64}, window, warmup);
	const double f64_ratio = f64_sink.sent_pps > 0 ? f64.received_pps / f64_sink.sent_pps : 0.0;
	printf("rxfan --flows 64, --lcores=%s: received %.2f Mpps through the card, %.2f x the %.2f Mpps "
	       "sent with the card in sink mode, %.2f x %.1f Mpps\n",
	       rxfan_tx_alone.c_str(), f64.received_pps / 1e6, f64_ratio, f64_sink.sent_pps / 1e6,
	       f64.received_pps / line_rate_pps, line_rate_pps / 1e6);
	fflush(stdout);
	RxfanFigures f64_all = end_to_end_row("--flows 64", {rxfan_all, false, flows64}, window, warmup);

	/* The same with --capture: what the host's own logs cost the receive
	 * lcores, and whether the writer kept up. No cap, so that every frame
	 * of the window is logged. */
	{
		rig::TempDir host("rxfan-bench-capture");
		const std::vector<std::string> captured = {"--flows", "64", "--capture", host.path(),
							   "--capture-max", "4294967295"};
		RxfanFigures cap = end_to_end_row("--flows 64 --capture", {rxfan_all, false, captured}, window,
						  warmup);
		printf("rxfan --flows 64 --capture, --lcores=%s: received %.2f x the rate without, "
		       "%" PRIu64 " frames not captured\n",
		       rxfan_all.c_str(), f64_all.received_pps > 0 ? cap.received_pps / f64_all.received_pps : 0.0,
		       cap.not_captured);
		fflush(stdout);
	}
	/* The --flows 64 row on the transmit lcore's own CPU again, the card
	 * classifying with the Verilated RTL engine. */
	RxfanFigures f64_rtl = end_to_end_row("--flows 64, CARDSIM_ENGINE=rtl",
					      {rxfan_tx_alone, false, flows64, true}, window, warmup);

	/* The same with --verify and --capture, every receive lcore checking
	 * and logging every frame, in turn with a second run without: on a
	 * host shared with other work the rate moves with the load from one
	 * run to the next, and the best of two of each is set beside the
	 * other's. */
	rig::TempDir checked_host("rxfan-bench-verify");
	const std::vector<std::string> checked = {"--flows", "64", "--verify", "--capture", checked_host.path(),
						  "--capture-max", "4294967295"};
	const char *const both = "--flows 64 --verify --capture";
	RxfanFigures ver = end_to_end_row(both, {rxfan_all, false, checked}, window, warmup);
	RxfanFigures f64_again = end_to_end_row("--flows 64", {rxfan_all, false, flows64}, window, warmup);
	RxfanFigures ver_again = end_to_end_row(both, {rxfan_all, false, checked}, window, warmup);
	const double without_pps = std::max(f64_all.received_pps, f64_again.received_pps);
	const double with_pps = std::max(ver.received_pps, ver_again.received_pps);
	const double verify_ratio = without_pps > 0 ? with_pps / without_pps : 0.0;
	printf("rxfan %s, --lcores=%s: received %.2f x the rate without (best of two runs each)\n", both,
	       rxfan_all.c_str(), verify_ratio);
	fflush(stdout);

	bool met = sink.ok && pmd > 0 && sink.sent_pps >= pmd;
	printf("target rxfan >= testpmd: %s (%.2f vs %.2f Mpps, ratio %.2f)\n", met ? "met" : "NOT met",
	       sink.sent_pps / 1e6, pmd / 1e6, pmd > 0 ? sink.sent_pps / pmd : 0.0);
	if (pinned.ok) {
		const bool flows_met = f64.ok && f64.received_pps >= pinned.received_pps &&
				       f64.c2h_error_share < 0.01;
		printf("target --flows 64 received >= pinned one flow, c2h errors < 1%%: %s"
		       " (%.2f vs %.2f Mpps, %.2f%% c2h errors)\n",
		       flows_met ? "met" : "NOT met", f64.received_pps / 1e6,
		       pinned.received_pps / 1e6, 100 * f64.c2h_error_share);
	}
	const bool line_met = f64.ok && f64_sink.ok && f64.received_pps >= line_rate_pps &&
			      f64.c2h_error_share < 0.01 && f64_ratio >= 0.35;
	printf("target --flows 64 received >= %.1f Mpps, c2h errors < 1%%, received / sink >= 0.35: %s"
	       " (%.2f Mpps, %.2f%% c2h errors, %.2f)\n",
	       line_rate_pps / 1e6, line_met ? "met" : "NOT met", f64.received_pps / 1e6,
	       100 * f64.c2h_error_share, f64_ratio);
	printf("target %s received >= 0.95 x without: %s (%.2f vs %.2f Mpps, %.2f)\n", both,
	       ver.ok && ver_again.ok && verify_ratio >= 0.95 ? "met" : "NOT met", with_pps / 1e6,
	       without_pps / 1e6, verify_ratio);
	engine_cost_line(f64, f64_rtl);
	return sink.ok && e2e.ok && f64.ok && f64_rtl.ok && pmd > 0 ? 0 : 1;
}
