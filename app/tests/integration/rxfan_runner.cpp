/* Child-process runner for the rxfan binary tests and the app benchmark. */
#include "rxfan_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace rig {

using clock = std::chrono::steady_clock;

TempDir::TempDir(const std::string &tag)
{
	const char *base = getenv("RIG_RUN_DIR");
	if (base == nullptr || *base == '\0')
		base = getenv("TMPDIR");
	if (base == nullptr || *base == '\0')
		base = "/tmp";
	std::string tmpl = std::string(base) + "/" + tag + "-XXXXXX";
	std::vector<char> buf(tmpl.begin(), tmpl.end());
	buf.push_back('\0');
	if (mkdtemp(buf.data()) == nullptr)
		throw std::runtime_error("mkdtemp " + tmpl + ": " + strerror(errno));
	path_ = buf.data();
}

TempDir::~TempDir()
{
	if (getenv("RIG_KEEP_RUNS") != nullptr)
		return;
	std::error_code ec;
	std::filesystem::remove_all(path_, ec);
}

std::string cpu_set()
{
	cpu_set_t set;
	CPU_ZERO(&set);
	if (sched_getaffinity(0, sizeof(set), &set) != 0)
		return "0";
	std::string out;
	int cpu = 0;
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

std::string lcores_on_all_cpus(unsigned first, unsigned last)
{
	return "(" + std::to_string(first) + "-" + std::to_string(last) + ")@(" + cpu_set() + ")";
}

std::string rxfan_path()
{
	return RIG_RXFAN_BIN;
}

std::string rsscheck_path()
{
#ifdef RIG_RSSCHECK_BIN
	return RIG_RSSCHECK_BIN;
#else
	return "";
#endif
}

std::vector<std::string> card_eal(const std::string &lcores, const char *mem)
{
	return {"--no-huge", "--no-pci", "--no-shconf", "-m", mem,
		"--vdev=net_null0,no-rx=1", "--lcores=" + lcores};
}

std::vector<std::string> split_lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size()) {
		size_t nl = text.find('\n', start);
		if (nl == std::string::npos) {
			lines.push_back(text.substr(start));
			break;
		}
		lines.push_back(text.substr(start, nl - start));
		start = nl + 1;
	}
	return lines;
}

std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

size_t count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos;
	     at = text.find(what, at + what.size()))
		n++;
	return n;
}

static const char screen_clear[] = "\x1b[2J\x1b[1;1H";
static const char screen_rule[] =
	"\n====================================================\n";

std::function<bool(const RunView &)> after_screens(unsigned n)
{
	/* A screen counts once its closing rule has arrived. */
	return [n](const RunView &v) {
		size_t done = 0;
		for (size_t at = v.out.find(screen_clear); at != std::string::npos;
		     at = v.out.find(screen_clear, at + 1)) {
			if (v.out.find(screen_rule, at) != std::string::npos)
				done++;
		}
		return done >= n;
	};
}

std::function<bool(const RunView &)> after_rx_lines(unsigned n, double then_s)
{
	auto since = std::make_shared<double>(-1);
	return [n, then_s, since](const RunView &v) {
		if (*since < 0 && count(v.err, "RXFAN: entering main loop on lcore ") >= n)
			*since = v.seconds;
		return *since >= 0 && v.seconds - *since >= then_s;
	};
}

std::function<bool(const RunView &)> after_seconds(double s)
{
	return [s](const RunView &v) { return v.seconds >= s; };
}

std::function<bool(const RunView &)> when_out_has(const std::string &text)
{
	return [text](const RunView &v) { return v.out.find(text) != std::string::npos; };
}

std::function<bool(const RunView &)> all_of(std::vector<std::function<bool(const RunView &)>> c)
{
	return [c](const RunView &v) {
		for (const auto &f : c)
			if (!f(v))
				return false;
		return true;
	};
}

static std::vector<std::string> child_env(const std::vector<std::pair<std::string, std::string>> &extra)
{
	std::vector<std::string> env;
	for (char **e = environ; *e != nullptr; e++) {
		/* The stand-in's settings come from the test alone. */
		if (strncmp(*e, "CARDSIM_", 8) == 0)
			continue;
		env.emplace_back(*e);
	}
	for (const auto &kv : extra)
		env.push_back(kv.first + "=" + kv.second);
	return env;
}

static double since(clock::time_point t0)
{
	return std::chrono::duration<double>(clock::now() - t0).count();
}

static RunResult spawn_and_watch(const std::shared_ptr<TempDir> &dir,
				 const std::vector<std::string> &argv_s,
				 const std::vector<std::pair<std::string, std::string>> &env_extra,
				 const std::function<bool(const RunView &)> &stop_when,
				 int stop_signal, double timeout_s)
{
	RunResult r;
	r.dir = dir;
	for (const auto &a : argv_s)
		r.command += (r.command.empty() ? "" : " ") + a;
	for (const auto &kv : env_extra)
		r.command = kv.first + "=" + kv.second + " " + r.command;

	int out_pipe[2], err_pipe[2];
	if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
		throw std::runtime_error(std::string("pipe: ") + strerror(errno));

	posix_spawn_file_actions_t fa;
	posix_spawn_file_actions_init(&fa);
	posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
	posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
	posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
	posix_spawn_file_actions_addchdir_np(&fa, dir->path().c_str());

	std::vector<char *> argv;
	for (const auto &a : argv_s)
		argv.push_back(const_cast<char *>(a.c_str()));
	argv.push_back(nullptr);
	std::vector<std::string> env_s = child_env(env_extra);
	std::vector<char *> envp;
	for (const auto &e : env_s)
		envp.push_back(const_cast<char *>(e.c_str()));
	envp.push_back(nullptr);

	pid_t pid;
	auto t0 = clock::now();
	int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
	posix_spawn_file_actions_destroy(&fa);
	close(out_pipe[1]);
	close(err_pipe[1]);
	if (rc != 0) {
		close(out_pipe[0]);
		close(err_pipe[0]);
		throw std::runtime_error("posix_spawn " + argv_s[0] + ": " + strerror(rc));
	}

	struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
	std::string *sinks[2] = {&r.out, &r.err};
	int open_fds = 2;
	bool killed = false;
	char buf[65536];
	while (open_fds > 0) {
		poll(fds, 2, 20);
		for (int i = 0; i < 2; i++) {
			if (fds[i].fd < 0 || fds[i].revents == 0)
				continue;
			ssize_t n = read(fds[i].fd, buf, sizeof(buf));
			if (n > 0) {
				sinks[i]->append(buf, (size_t)n);
			} else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
				close(fds[i].fd);
				fds[i].fd = -1;
				open_fds--;
			}
		}
		double t = since(t0);
		if (!r.signal_sent && stop_when && stop_when(RunView{r.out, r.err, t})) {
			kill(pid, stop_signal);
			r.signal_sent = true;
			r.signal_at = t;
		}
		if (!killed && t > timeout_s) {
			kill(pid, SIGKILL);
			killed = true;
			r.timed_out = true;
		}
	}

	int status = 0;
	for (;;) {
		pid_t w = waitpid(pid, &status, WNOHANG);
		if (w == pid)
			break;
		if (w < 0 && errno != EINTR)
			throw std::runtime_error(std::string("waitpid: ") + strerror(errno));
		if (!killed && since(t0) > timeout_s) {
			kill(pid, SIGKILL);
			killed = true;
			r.timed_out = true;
		}
		usleep(10000);
	}
	r.seconds = since(t0);
	if (WIFEXITED(status)) {
		r.exited = true;
		r.exit_code = WEXITSTATUS(status);
	} else if (WIFSIGNALED(status)) {
		r.term_signal = WTERMSIG(status);
	}
	return r;
}

RunResult run(const RunOptions &opt)
{
	auto dir = std::make_shared<TempDir>(opt.tag);
	std::vector<std::string> argv;
	argv.push_back(opt.program.empty() ? rxfan_path() : opt.program);
	std::vector<std::string> eal = opt.eal;
	if (eal.empty())
		eal = card_eal(opt.lcores.empty() ? lcores_on_all_cpus(0, 17) : opt.lcores);
	argv.insert(argv.end(), eal.begin(), eal.end());
	argv.push_back("--");
	argv.insert(argv.end(), opt.app.begin(), opt.app.end());
	return spawn_and_watch(dir, argv, opt.env, opt.stop_when, opt.stop_signal, opt.timeout_s);
}

RunResult run_in(const std::shared_ptr<TempDir> &dir, const std::string &program,
		 const std::vector<std::string> &args, double timeout_s)
{
	std::vector<std::string> argv{program};
	argv.insert(argv.end(), args.begin(), args.end());
	return spawn_and_watch(dir, argv, {}, nullptr, 0, timeout_s);
}

std::string describe(const RunResult &r)
{
	std::ostringstream os;
	os << "command: " << r.command << "\n";
	if (r.exited)
		os << "exit status " << r.exit_code;
	else
		os << "killed by signal " << r.term_signal;
	if (r.timed_out)
		os << " (hard timeout)";
	if (r.signal_sent)
		os << ", stop signal sent at " << r.signal_at << " s";
	os << ", ran " << r.seconds << " s\n--- stdout ---\n";
	std::string out = r.out;
	if (out.size() > 6000)
		out = out.substr(0, 2000) + "\n[...]\n" + out.substr(out.size() - 3500);
	os << out << "\n--- stderr ---\n";
	std::string err = r.err;
	if (err.size() > 4000)
		err = err.substr(0, 1500) + "\n[...]\n" + err.substr(err.size() - 2000);
	os << err;
	return os.str();
}

} // namespace rig
