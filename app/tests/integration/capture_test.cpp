/* rxfan --capture DIR from the binary on the card stand-in, whose own dump
 * logs go to the run's directory: on a clean run the host's logs hold the
 * card's records, queue by queue, and the report counts every frame; the
 * cap, earlier logs emptied, a full disk (a file size limit), a writer that
 * falls behind (a copy of rxfan whose writer is held back), the card's own
 * logs sent to DIR, and a second rxfan on the same DIR turned away while the
 * first runs. */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "capture.h"
#include "report_json.h"
#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

using namespace report_json;

/* The name the rig and its users know, spelt out. */
const char lock_name[] = "rxfan-capture.lock";

std::string log_name(unsigned q)
{
	return "dump_log_" + std::to_string(q);
}

std::vector<std::string> sorted_lines(const std::string &text)
{
	std::vector<std::string> lines = rig::split_lines(text);
	std::sort(lines.begin(), lines.end());
	return lines;
}

std::vector<std::string> files_in(const std::string &dir)
{
	std::vector<std::string> names;
	for (const auto &e : std::filesystem::directory_iterator(dir))
		names.push_back(e.path().filename());
	std::sort(names.begin(), names.end());
	return names;
}

std::vector<std::string> sixteen_logs()
{
	std::vector<std::string> names;
	for (unsigned q = 0; q < rig::n_queues; q++)
		names.push_back(log_name(q));
	std::sort(names.begin(), names.end());
	return names;
}

uint64_t at(const ordered_json &counts, unsigned q)
{
	return counts[q].get<uint64_t>();
}

/* Every frame received on a queue is accounted for once. */
void expect_every_frame_counted(const ordered_json &r)
{
	const ordered_json &c = r["capture"];
	for (unsigned q = 0; q < rig::n_queues; q++) {
		const uint64_t sum = at(c["written"], q) + at(c["not_captured"], q) + at(c["over_cap"], q) +
				     at(c["write_errors"], q) + at(c["no_tuple"], q);
		EXPECT_EQ(sum, at(r["software"]["received"], q)) << "queue " << q << ": " << c;
	}
}

/* A run whose card writes its logs to the run's directory and whose host
 * writes them to a directory of the test's own. */
rig::CardRunOptions capture_run(const rig::TempDir &host, std::vector<std::string> extra, const char *tag)
{
	rig::CardRunOptions opt;
	opt.app = {"-p", "1", "--capture", host.path(), "--report", report_name};
	opt.app.insert(opt.app.end(), extra.begin(), extra.end());
	opt.tag = tag;
	return opt;
}

void expect_clean_exit(const rig::CardRun &run)
{
	ASSERT_TRUE(run.signal_sent);
	ASSERT_TRUE(run.exited);
	ASSERT_EQ(run.exit_code, 0);
	EXPECT_THAT(run.out, ::testing::EndsWith(rig::closing_lines));
}

/* The report of a run that ended cleanly, in its layout; a discarded value,
 * with the test's fatal failure saying why, when either is not so. */
ordered_json clean_run_report(const rig::CardRun &run)
{
	expect_clean_exit(run);
	if (::testing::Test::HasFatalFailure())
		return ordered_json(ordered_json::value_t::discarded);
	ordered_json r = read_report(run);
	expect_report_layout(r);
	return r;
}

class CaptureCleanRun : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		host_ = new rig::TempDir("rxfan-capture-host");
		rig::CardRunOptions opt = capture_run(*host_, {"--flows", "64"}, "rxfan-capture");
		opt.stop_when = received_on(all_queues(), 1000);
		run_ = new rig::CardRun(rxfan_test::run_rxfan(opt));
		report_ = new ordered_json(read_report(*run_));
	}
	static void TearDownTestSuite()
	{
		delete report_;
		delete run_;
		delete host_;
	}
	void SetUp() override
	{
		SCOPED_TRACE(rig::describe(*run_));
		expect_clean_exit(*run_);
		if (HasFatalFailure())
			return;
		ASSERT_FALSE(report_->is_discarded()) << rig::read_file(run_->dir->file(report_name));
		expect_report_layout(*report_);
	}
	static rig::TempDir *host_;
	static rig::CardRun *run_;
	static ordered_json *report_;
};
rig::TempDir *CaptureCleanRun::host_;
rig::CardRun *CaptureCleanRun::run_;
ordered_json *CaptureCleanRun::report_;

TEST_F(CaptureCleanRun, HostLogsHoldTheCardsRecordsQueueByQueue)
{
	for (unsigned q = 0; q < rig::n_queues; q++) {
		const std::string card = rxfan_test::dump_log(*run_, q);
		const std::string host = rig::read_file(host_->file(log_name(q)));
		EXPECT_GE(rig::split_lines(card).size(), 1000u) << "queue " << q;
		EXPECT_EQ(host.size() % rig::record_size, 0u) << "queue " << q;
		EXPECT_TRUE(sorted_lines(host) == sorted_lines(card))
			<< log_name(q) << ": " << host.size() / rig::record_size << " records on the host, "
			<< card.size() / rig::record_size << " on the card";
	}
	/* The lock went with the run. */
	EXPECT_EQ(files_in(host_->path()), sixteen_logs());
}

TEST_F(CaptureCleanRun, ReportCountsEveryFrameAsWritten)
{
	const ordered_json &r = *report_;
	EXPECT_EQ(r["settings"]["capture"], host_->path());
	EXPECT_EQ(r["settings"]["capture_max"], 1000000);
	expect_every_frame_counted(r);
	for (unsigned q = 0; q < rig::n_queues; q++) {
		EXPECT_EQ(at(r["capture"]["written"], q), at(r["software"]["received"], q)) << "queue " << q;
		const size_t records = rig::read_file(host_->file(log_name(q))).size() / rig::record_size;
		EXPECT_EQ(at(r["capture"]["written"], q), records) << "queue " << q;
	}
	EXPECT_THAT(run_->err, ::testing::Not(::testing::HasSubstr("capture:")));
}

TEST_F(CaptureCleanRun, CheckerPassesTheHostLogs)
{
	if (rig::rsscheck_path().empty())
		GTEST_SKIP() << "rsscheck is not part of this build";
	rig::Result c = rig::run_rsscheck(host_->path());
	ASSERT_TRUE(c.exited) << rig::describe(c);
	EXPECT_EQ(c.exit_code, 0) << c.out;
	EXPECT_THAT(c.out, ::testing::EndsWith("[Overall] test success!\n"));
}

/* With the one test flow every frame lands on queue 7: the host's log holds
 * the card's first N records; an earlier run's logs are emptied and the
 * lock file it left is taken over. */
TEST(Capture, StopsAtTheCapAndEmptiesEarlierLogs)
{
	for (const uint64_t cap : {0, 300}) {
		SCOPED_TRACE("--capture-max " + std::to_string(cap));
		rig::TempDir host("rxfan-capture-cap");
		for (unsigned q : {3u, rig::test_flow_queue})
			rig::write_file(host.file(log_name(q)), rig::test_flow_record + "an earlier run's\n");
		/* A lock left by a run that ended without letting go is taken over. */
		rig::write_file(host.file(lock_name), "99999\n");
		rig::CardRunOptions opt =
			capture_run(host, {"--capture-max", std::to_string(cap)}, "rxfan-capture-cap");
		opt.stop_when = received_on({rig::test_flow_queue}, 1000);
		rig::CardRun run = rxfan_test::run_rxfan(opt);
		SCOPED_TRACE(rig::describe(run));
		const ordered_json r = clean_run_report(run);
		if (::testing::Test::HasFatalFailure())
			return;

		const std::string card = rxfan_test::dump_log(run, rig::test_flow_queue);
		EXPECT_EQ(rig::read_file(host.file(log_name(rig::test_flow_queue))),
			  card.substr(0, cap * rig::record_size));
		EXPECT_EQ(rig::read_file(host.file(log_name(3))), "");
		EXPECT_EQ(files_in(host.path()), sixteen_logs());
		const uint64_t received = at(r["software"]["received"], rig::test_flow_queue);
		EXPECT_EQ(r["settings"]["capture_max"], cap);
		EXPECT_EQ(at(r["capture"]["written"], rig::test_flow_queue), cap);
		EXPECT_EQ(at(r["capture"]["over_cap"], rig::test_flow_queue), received - cap);
		expect_every_frame_counted(r);
		EXPECT_THAT(run.err, ::testing::HasSubstr("capture: dump_log_7: " + std::to_string(received - cap) +
							  " frames past --capture-max=" + std::to_string(cap) +
							  " not written\n"));
	}
}

/* A file size limit of 400 records and ten bytes stands in for a full disk
 * (the card's own logs are off, so that only the host's reach it): the log
 * keeps 400 records and the partial one that fails its check, and the run
 * counts and says the rest. */
TEST(Capture, AFullDiskIsCountedAndSaidAndLeavesThePartialRecord)
{
	const uint64_t limit = 400 * rig::record_size + 10;
	rig::TempDir host("rxfan-capture-full");
	/* No cap, so that every record past the limit is a write error. */
	rig::CardRunOptions opt = capture_run(host, {"--capture-max", "4294967295"}, "rxfan-capture-full");
	opt.env = {{"CARDSIM_DUMP_MAX", "0"}};
	opt.file_size = limit;
	opt.stop_when = received_on({rig::test_flow_queue}, 3000);
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	const ordered_json r = clean_run_report(run);
	if (::testing::Test::HasFatalFailure())
		return;

	const std::string log = rig::read_file(host.file(log_name(rig::test_flow_queue)));
	ASSERT_EQ(log.size(), limit);
	std::string expected;
	for (unsigned i = 0; i < 401; i++)
		expected += rig::test_flow_record;
	EXPECT_EQ(log, expected.substr(0, limit));

	/* On a loaded host the writer may not run while the queue's blocks
	 * fill; the frames that then find no block are counted as not
	 * captured, never as write errors, and never reach the writer. */
	const uint64_t received = at(r["software"]["received"], rig::test_flow_queue);
	const uint64_t to_writer = received - at(r["capture"]["not_captured"], rig::test_flow_queue);
	EXPECT_EQ(at(r["capture"]["written"], rig::test_flow_queue), 400u);
	EXPECT_EQ(at(r["capture"]["write_errors"], rig::test_flow_queue), to_writer - 400);
	expect_every_frame_counted(r);
	EXPECT_THAT(run.err, ::testing::HasSubstr("capture: dump_log_7: write failed after 400 of " +
						  std::to_string(to_writer) + " records: File too large\n"));
	EXPECT_EQ(rig::count(run.err, "write failed"), 1u);
}

/* A copy of rxfan whose writer takes no block until the close-down: queue
 * 7's blocks fill, and from then on its frames are counted as not captured
 * while the receive lcore goes on taking them, and the run ends when told.
 * At the close-down the blocks are written: the card's first records. */
TEST(Capture, AWriterThatFallsBehindCostsFramesButNeverTheReceiveLoop)
{
	const uint64_t room = RXFAN_CAPTURE_BLOCKS * RXFAN_CAPTURE_BLOCK_RECORDS; /* queue 7's blocks */
	rig::TempDir host("rxfan-capture-held");
	rig::CardRunOptions opt = capture_run(host, {}, "rxfan-capture-held");
	opt.program = RIG_RXFAN_HELD_WRITER_BIN;
	opt.stop_when = received_on({rig::test_flow_queue}, room + 20000);
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	ASSERT_FALSE(run.timed_out);
	const ordered_json r = clean_run_report(run);
	if (::testing::Test::HasFatalFailure())
		return;

	const uint64_t received = at(r["software"]["received"], rig::test_flow_queue);
	ASSERT_GE(received, room + 20000);
	EXPECT_EQ(at(r["capture"]["written"], rig::test_flow_queue), room);
	EXPECT_EQ(at(r["capture"]["not_captured"], rig::test_flow_queue), received - room);
	expect_every_frame_counted(r);
	EXPECT_EQ(rig::read_file(host.file(log_name(rig::test_flow_queue))),
		  rxfan_test::dump_log(run, rig::test_flow_queue).substr(0, room * rig::record_size));
	EXPECT_THAT(run.err, ::testing::HasSubstr("capture: dump_log_7: " + std::to_string(received - room) +
						  " frames not captured: no free block\n"));
}

/* The card's own dump logs sent to DIR take the names of rxfan's logs when
 * the card attaches: rxfan sees it before the roles start and stops, rather
 * than write a run's records into files nobody can find. */
TEST(Capture, IntoTheCardsOwnDumpDirectoryIsStoppedBeforeTheRoles)
{
	rig::TempDir host("rxfan-capture-shared");
	rig::CardRunOptions opt = capture_run(host, {}, "rxfan-capture-shared");
	opt.env = {{"CARDSIM_DUMP_DIR", host.path()}};
	opt.timeout_s = 60;
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	ASSERT_TRUE(run.exited);
	EXPECT_EQ(run.exit_code, 1);
	EXPECT_THAT(run.err, ::testing::EndsWith(rig::rte_exit_text(
				     "capture: " + host.file(log_name(0)) + " was replaced since rxfan made it: "
				     "another program writes logs in " + host.path() + "\n")));
	EXPECT_EQ(run.err.find("RXFAN: "), std::string::npos) << "a role started";
	EXPECT_FALSE(std::filesystem::exists(host.file(lock_name)));
	EXPECT_FALSE(std::filesystem::exists(run.dir->file(report_name)));
}

/* The second run starts while the first holds DIR, and is turned away
 * before it prints anything or touches a log; the first run's logs are
 * whole. */
TEST(Capture, ASecondRunOnTheSameDirectoryIsTurnedAway)
{
	rig::TempDir host("rxfan-capture-twice");
	rig::CardRunOptions first = capture_run(host, {"-T", "0"}, "rxfan-capture-first");
	rig::CardRun second;
	std::string holder;
	const rig::StopWhen first_is_running = rig::after_rx_lines(16, 0.5);
	first.stop_when = [&](const rig::RunView &v) {
		if (!first_is_running(v))
			return false;
		holder = rig::read_file(host.file(lock_name));
		rig::CardRunOptions opt = capture_run(host, {}, "rxfan-capture-second");
		opt.timeout_s = 60;
		second = rxfan_test::run_rxfan(opt);
		return true;
	};
	rig::CardRun run = rxfan_test::run_rxfan(first);
	SCOPED_TRACE(rig::describe(run));
	expect_clean_exit(run);

	SCOPED_TRACE(rig::describe(second));
	ASSERT_TRUE(second.exited);
	EXPECT_EQ(second.exit_code, 1);
	EXPECT_EQ(second.out, "");
	ASSERT_THAT(holder, ::testing::MatchesRegex("[1-9][0-9]*\n"));
	holder.pop_back();
	EXPECT_THAT(second.err, ::testing::HasSubstr("capture: " + host.path() + " is in use by process " +
						     holder + " (it holds " + host.file(lock_name) + ")"));
	EXPECT_THAT(second.err, ::testing::EndsWith(rig::rte_exit_text("Invalid RXFAN arguments\n")));
	EXPECT_FALSE(std::filesystem::exists(second.dir->file(report_name)));

	const std::string card = rxfan_test::dump_log(run, rig::test_flow_queue);
	EXPECT_GT(card.size(), 0u);
	EXPECT_EQ(rig::read_file(host.file(log_name(rig::test_flow_queue))), card);
	EXPECT_EQ(files_in(host.path()), sixteen_logs());
}

} // namespace
