/* The child-process runner: fork and execve with everything the child needs
 * prepared beforehand, since the parent may have other threads (an EAL) and
 * the child may only make async-signal-safe calls until it executes. */
#include "rig/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <stdexcept>

// Runs a child program and gathers everything it did into one Result. The argument and environment
// strings are built first, then the process forks; the child redirects its streams, sets its
// limits and executes, while the parent reads two pipes until both are closed and then reaps the
// child. The stop condition is tested only while a pipe is open, but the timeout is enforced in
// both phases.
extern char **environ;

namespace rig {

using clock = std::chrono::steady_clock;

static double since(clock::time_point t0)
{
	return std::chrono::duration<double>(clock::now() - t0).count();
}

static std::vector<std::string> child_env(const Command &cmd)
{
	std::vector<std::string> env;
	// The test covers the whole prefix with its underscore: CARDSIM_SEED=1 is left out, CARDSIMX=1
	// is kept.
	for (char **e = environ; *e != nullptr; e++)
		if (strncmp(*e, "CARDSIM_", 8) != 0)
			env.emplace_back(*e);
	for (const auto &[k, v] : cmd.env)
		env.push_back(k + "=" + v);
	return env;
}

// The pointers borrow the strings' own buffers, so the vector must stay alive and unchanged until
// execve. The closing null marks the end of the array for execve.
static std::vector<char *> pointers(std::vector<std::string> &strings)
{
	std::vector<char *> p;
	for (std::string &s : strings)
		p.push_back(s.data());
	p.push_back(nullptr);
	return p;
}

static std::string command_line(const Command &cmd)
{
	std::string line;
	for (const auto &[k, v] : cmd.env)
		line += k + "=" + v + " ";
	for (size_t i = 0; i < cmd.argv.size(); i++)
		line += (i ? " " : "") + cmd.argv[i];
	if (!cmd.cwd.empty())
		line += "  (in " + cmd.cwd + ")";
	return line;
}

/* In the child, between fork and exec: only async-signal-safe calls. */
[[noreturn]] static void exec_child(const Command &cmd, int out_w, int err_w, char *const argv[],
				    char *const envp[])
{
	int null_fd = open("/dev/null", O_RDONLY);
	if (null_fd < 0 || dup2(null_fd, STDIN_FILENO) < 0)
		_exit(126);
	// The file is opened before chdir, so a relative stdout_path is taken from the parent's
	// directory, not from cwd.
	if (!cmd.stdout_path.empty()) {
		int fd = open(cmd.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
			_exit(126);
	} else if (dup2(out_w, STDOUT_FILENO) < 0) {
		_exit(126);
	}
	// dup2 leaves the new descriptor without close-on-exec, so the standard streams outlive
	// execve.
	if (dup2(err_w, STDERR_FILENO) < 0)
		_exit(126);
	if (!cmd.cwd.empty() && chdir(cmd.cwd.c_str()) != 0)
		_exit(126);
	if (cmd.address_space != 0) {
		rlimit lim{cmd.address_space, cmd.address_space};
		if (setrlimit(RLIMIT_AS, &lim) != 0)
			_exit(126);
	}
	if (cmd.file_size != 0) {
		/* An ignored signal stays ignored across execve. */
		struct sigaction ign = {};
		ign.sa_handler = SIG_IGN;
		rlimit lim{cmd.file_size, cmd.file_size};
		if (sigaction(SIGXFSZ, &ign, nullptr) != 0 || setrlimit(RLIMIT_FSIZE, &lim) != 0)
			_exit(126);
	}
	// No PATH search takes place, and execve returns only when it has failed.
	execve(argv[0], argv, envp);
	_exit(127);
}

Result run(const Command &cmd)
{
	if (cmd.argv.empty())
		throw std::runtime_error("rig::run: no program");
	Result r;
	r.command = command_line(cmd);
	std::vector<std::string> argv_s = cmd.argv;
	std::vector<std::string> env_s = child_env(cmd);
	std::vector<char *> argv = pointers(argv_s);
	std::vector<char *> envp = pointers(env_s);

	// Close-on-exec keeps a program started by another thread from holding a write end, which
	// would delay the end of file here.
	int out_pipe[2], err_pipe[2];
	if (pipe2(out_pipe, O_CLOEXEC) != 0)
		throw std::runtime_error(std::string("pipe: ") + strerror(errno));
	if (pipe2(err_pipe, O_CLOEXEC) != 0) {
		close(out_pipe[0]);
		close(out_pipe[1]);
		throw std::runtime_error(std::string("pipe: ") + strerror(errno));
	}

	auto t0 = clock::now();
	pid_t pid = fork();
	if (pid == 0)
		exec_child(cmd, out_pipe[1], err_pipe[1], argv.data(), envp.data());
	// Saved at once, since the close calls below may change errno.
	int fork_errno = errno;
	// The parent's write ends have to go, or read would never report the end of the output.
	close(out_pipe[1]);
	close(err_pipe[1]);
	if (pid < 0) {
		close(out_pipe[0]);
		close(err_pipe[0]);
		throw std::runtime_error("fork for " + cmd.argv[0] + ": " + strerror(fork_errno));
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
			// A hang-up without data also gets here; read then returns 0 and the descriptor is
			// retired. poll skips entries whose fd is -1.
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
		if (!r.signal_sent && cmd.stop_when && cmd.stop_when(RunView{r.out, r.err, t})) {
			kill(pid, cmd.stop_signal);
			r.signal_sent = true;
			r.signal_at = t;
		}
		// Reading goes on after the kill, so output still in the pipes is kept.
		if (!killed && t > cmd.timeout_s) {
			kill(pid, SIGKILL);
			killed = true;
			r.timed_out = true;
		}
	}

	/* The pipes can close before the child ends (it closed them, or a
	 * grandchild holds them no more); the timeout still holds. */
	int status = 0;
	// Polling every 10 ms instead of blocking leaves room for the timeout check.
	for (;;) {
		pid_t w = waitpid(pid, &status, WNOHANG);
		if (w == pid)
			break;
		if (w < 0 && errno != EINTR)
			throw std::runtime_error(std::string("waitpid: ") + strerror(errno));
		if (!killed && since(t0) > cmd.timeout_s) {
			kill(pid, SIGKILL);
			killed = true;
			r.timed_out = true;
		}
		usleep(10000);
	}
	r.seconds = since(t0);
	// After a death by signal, exited stays false and exit_code stays -1.
	if (WIFEXITED(status)) {
		r.exited = true;
		r.exit_code = WEXITSTATUS(status);
	} else if (WIFSIGNALED(status)) {
		r.term_signal = WTERMSIG(status);
	}
	return r;
}

// Keeps the first head bytes and the last max - head: with 5500 and 2000, a text of 10000 bytes
// loses the 4500 after its first 2000. The marker comes on top of max.
static std::string clip(const std::string &text, size_t max, size_t head)
{
	if (text.size() <= max)
		return text;
	return text.substr(0, head) + "\n[...]\n" + text.substr(text.size() - (max - head));
}

std::string describe(const Result &r)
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
	os << ", ran " << r.seconds << " s\n--- stdout ---\n"
	   << clip(r.out, 5500, 2000) << "\n--- stderr ---\n"
	   << clip(r.err, 3500, 1500);
	return os.str();
}

StopWhen when_out_has(const std::string &text)
{
	// The text is captured by value, since the condition may outlive the caller's string.
	return [text](const RunView &v) { return v.out.find(text) != std::string::npos; };
}

StopWhen all_of(std::vector<StopWhen> conditions)
{
	// Stops at the first condition that fails; an empty list holds at once.
	return [conditions](const RunView &v) {
		for (const auto &c : conditions)
			if (!c(v))
				return false;
		return true;
	};
}

} // namespace rig
