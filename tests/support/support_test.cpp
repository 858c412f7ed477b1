/* The support library's own checks: the runner reports how a child ended and
 * what it printed, kills a child that outlives its timeout, sends the stop
 * signal once, and hands on no CARDSIM_* setting of its own; the facts read
 * the committed vectors. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "rig/facts.h"
#include "rig/process.h"
#include "rig/temp_dir.h"
#include "rig/text.h"

namespace {

// Most runner tests give a short shell script to rig::run and compare the Result with what the
// script must have done, through this helper or with a Command of their own when they need more
// settings. The remaining tests cover the temporary directory and the published vectors. Scripts
// started here get 20 s unless the test sets another limit.
rig::Result sh(const std::string &script, double timeout_s = 20)
{
	rig::Command c;
	c.argv = {"/bin/sh", "-c", script};
	c.timeout_s = timeout_s;
	return rig::run(c);
}

TEST(Runner, ExitStatusAndBothStreamsApart)
{
	rig::Result r = sh("echo out; echo err >&2; exit 3");
	EXPECT_TRUE(r.exited);
	EXPECT_EQ(r.exit_code, 3);
	EXPECT_EQ(r.out, "out\n");
	EXPECT_EQ(r.err, "err\n");
	EXPECT_FALSE(r.timed_out);
}

TEST(Runner, ChildThatOutlivesItsTimeoutIsKilled)
{
	// exec puts sleep in the shell's place, so the kill reaches it directly. A sleep left behind
	// as a grandchild would hold the pipes open for its full minute.
	rig::Result r = sh("exec sleep 60", 0.3);
	EXPECT_FALSE(r.exited);
	EXPECT_EQ(r.term_signal, SIGKILL);
	EXPECT_TRUE(r.timed_out);
	EXPECT_LT(r.seconds, 10);
}

TEST(Runner, StopSignalIsSentOnceWhenTheConditionHolds)
{
	rig::Command c;
	/* The child counts the signals it gets and ends after a second. */
	c.argv = {"/bin/sh", "-c",
		  "n=0; trap 'n=$((n+1))' TERM; echo ready; "
		  "i=0; while [ $i -lt 10 ]; do sleep 0.1; i=$((i+1)); done; echo $n"};
	// The trap is set before "ready" is printed, so the signal cannot arrive too early. The
	// condition then stays true for the remaining second, and a second signal would make the count
	// 2.
	c.stop_when = rig::when_out_has("ready\n");
	c.stop_signal = SIGTERM;
	rig::Result r = rig::run(c);
	EXPECT_TRUE(r.signal_sent);
	EXPECT_EQ(r.out, "ready\n1\n") << rig::describe(r);
}

TEST(Runner, EnvironmentWorkingDirectoryAndStdoutFile)
{
	// Set in this process to show that the child does not inherit it: it prints empty brackets,
	// while the seed given by the command arrives as 7.
	setenv("CARDSIM_FAULT", "stall", 1);
	rig::TempDir dir("support-test");
	rig::Command c;
	c.argv = {"/bin/sh", "-c", "pwd; echo \"[$CARDSIM_FAULT] [$CARDSIM_SEED]\""};
	c.cwd = dir.path();
	c.env = {{"CARDSIM_SEED", "7"}};
	c.stdout_path = dir.file("out");
	rig::Result r = rig::run(c);
	unsetenv("CARDSIM_FAULT");
	EXPECT_EQ(r.exit_code, 0);
	EXPECT_EQ(r.out, "");
	// The canonical path is compared because pwd may print the resolved directory when the
	// temporary path contains a symbolic link.
	EXPECT_EQ(rig::read_file(dir.file("out")),
		  std::filesystem::canonical(dir.path()).string() + "\n[] [7]\n");
}

TEST(Runner, FileSizeLimitGivesShortWritesNotASignal)
{
	rig::TempDir dir("support-test");
	rig::Command c;
	// printf writes 100 zeros against a limit of 10. Its status goes to standard error, a pipe,
	// which the file limit does not touch, and echo makes the shell itself exit with 0.
	c.argv = {"/bin/sh", "-c", "printf '%0100d' 0 > f; echo $? >&2"};
	c.cwd = dir.path();
	c.file_size = 10;
	rig::Result r = rig::run(c);
	EXPECT_TRUE(r.exited) << rig::describe(r);
	EXPECT_EQ(r.exit_code, 0) << rig::describe(r);
	// The shell may print its own message first, so only the last line is compared.
	std::vector<std::string> err = rig::split_lines(r.err);
	ASSERT_FALSE(err.empty());
	EXPECT_EQ(err.back(), "1") << "the write past the limit fails: " << r.err;
	EXPECT_EQ(rig::read_file(dir.file("f")), std::string(10, '0'));
}

TEST(Runner, ProgramThatCannotBeExecutedExitsWith127)
{
	rig::Command c;
	c.argv = {"/nonexistent/program"};
	rig::Result r = rig::run(c);
	EXPECT_TRUE(r.exited);
	EXPECT_EQ(r.exit_code, 127);
}

TEST(TempDir, GoesWithEverythingInIt)
{
	std::string path;
	{
		rig::TempDir dir("support-test");
		path = dir.path();
		std::filesystem::create_directory(dir.file("sub"));
		rig::write_file(dir.file("sub/f"), "x");
	}
	EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(Facts, PublishedVectorsAndKeyComeFromTheCommittedFile)
{
	std::vector<rig::published_vector> v = rig::published_vectors();
	ASSERT_EQ(v.size(), 5u);
	// The first octet is the top byte: 66 is 0x42 and 187 is 0xBB.
	EXPECT_EQ(v[0].src_addr, 0x420995BBu); /* 66.9.149.187 */
	EXPECT_EQ(v[0].dst_port, 1766);
	EXPECT_EQ(v[0].hash_ipv4_tcp, 0x51ccc178u);
	std::array<uint8_t, 40> key = rig::published_key();
	EXPECT_EQ(key[0], 0x6d);
	EXPECT_EQ(key[39], 0xfa);
	EXPECT_EQ(rig::record_of(rig::test_flow), rig::test_flow_record);
}

} // namespace
