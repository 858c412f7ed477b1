/* rxfan --capture DIR refused at start-up for what lies in DIR: a log or
 * the lock that is not a regular file of one name of its own. Each run
 * ends before any output with "Invalid RXFAN arguments", writes through
 * nothing, empties no log and leaves no lock behind; and a later start-up
 * failure that lets DIR go. */
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rxfan_runner.h"

namespace {

struct RefusedDir {
	const char *name;
	const char *entry; /* the name in DIR that is planted */
	/* Plants entry in dir; outside is a file of the test's own that a
	 * link may point to. */
	std::function<void(const std::string &entry, const std::string &outside)> plant;
	const char *what; /* as the line names it */
	bool lock_is_planted;
};

const RefusedDir cases[] = {
	{"LogIsASymbolicLink", "dump_log_3",
	 [](const std::string &e, const std::string &o) { ASSERT_EQ(symlink(o.c_str(), e.c_str()), 0); },
	 "a symbolic link", false},
	{"LogIsADirectory", "dump_log_0", [](const std::string &e, const std::string &) { ASSERT_EQ(mkdir(e.c_str(), 0755), 0); },
	 "a directory", false},
	{"LogIsAFifo", "dump_log_15", [](const std::string &e, const std::string &) { ASSERT_EQ(mkfifo(e.c_str(), 0644), 0); },
	 "a FIFO", false},
	{"LockIsASymbolicLink", "rxfan-capture.lock",
	 [](const std::string &e, const std::string &o) { ASSERT_EQ(symlink(o.c_str(), e.c_str()), 0); },
	 "a symbolic link", true},
	{"LockIsASecondNameOfAFile", "rxfan-capture.lock",
	 [](const std::string &e, const std::string &o) { ASSERT_EQ(link(o.c_str(), e.c_str()), 0); },
	 "a file of more than one name", true},
};

void PrintTo(const RefusedDir &c, std::ostream *os)
{
	*os << c.name;
}

class CaptureDir : public ::testing::TestWithParam<RefusedDir> {};

TEST_P(CaptureDir, IsRefusedAndLeftAsItWas)
{
	const RefusedDir &c = GetParam();
	rig::TempDir host("rxfan-capture-dir"), elsewhere("rxfan-capture-elsewhere");
	const std::string outside = elsewhere.file("theirs"), earlier = host.file("dump_log_1");
	const std::string earlier_text = rig::test_flow_record;
	rig::write_file(outside, "not rxfan's\n");
	rig::write_file(earlier, earlier_text);
	c.plant(host.file(c.entry), outside);
	if (HasFatalFailure())
		return;

	rig::CardRunOptions opt;
	opt.app = {"-p", "1", "--capture", host.path()};
	opt.timeout_s = 60;
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	ASSERT_TRUE(run.exited);
	EXPECT_EQ(run.exit_code, 1);
	EXPECT_EQ(run.out, "");
	EXPECT_THAT(run.err, ::testing::HasSubstr("capture: " + host.file(c.entry) + " is " + c.what +
						  ": rxfan writes only files of its own\n"));
	EXPECT_THAT(run.err, ::testing::EndsWith(rig::rte_exit_text("Invalid RXFAN arguments\n")));

	EXPECT_EQ(rig::read_file(outside), "not rxfan's\n");
	EXPECT_EQ(rig::read_file(earlier), earlier_text);
	std::vector<std::string> left;
	for (const auto &e : std::filesystem::directory_iterator(host.path()))
		left.push_back(e.path().filename());
	EXPECT_THAT(left, ::testing::UnorderedElementsAre("dump_log_1", ::testing::StrEq(c.entry)))
		<< (c.lock_is_planted ? "" : "no lock left behind");
}

/* A start-up that fails after DIR was taken (here the one-port rule) gives
 * the lock up on its way out; the logs it made stay, empty. */
TEST(CaptureDirTaken, ByAStartUpThatFailsLaterIsLetGo)
{
	rig::TempDir host("rxfan-capture-given-up");
	rig::write_file(host.file("dump_log_7"), rig::test_flow_record);
	rig::CardRunOptions opt;
	opt.app = {"--capture", host.path(), "-p", "3"};
	opt.timeout_s = 60;
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	ASSERT_TRUE(run.exited);
	EXPECT_EQ(run.exit_code, 1);
	EXPECT_THAT(run.err, ::testing::EndsWith(rig::rte_exit_text("Invalid portmask; possible (0x1)\n")));
	size_t logs = 0;
	for (const auto &e : std::filesystem::directory_iterator(host.path())) {
		EXPECT_EQ(e.path().filename().string().rfind("dump_log_", 0), 0u) << e.path();
		EXPECT_EQ(std::filesystem::file_size(e.path()), 0u) << e.path();
		logs++;
	}
	EXPECT_EQ(logs, rig::n_queues);
}

INSTANTIATE_TEST_SUITE_P(Refused, CaptureDir, ::testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
