/* rxfan's report and its flows, from the binary on the card stand-in: a run
 * with --flows 64 --report checked against the dump logs, the card's
 * counters and rsscheck; the report of a run without --flows, with the port
 * as it was set up; a report that cannot be written, and one whose name is
 * a symbolic link. */
#include <filesystem>
#include <map>
#include <set>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report_json.h"
#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

using namespace report_json;

std::vector<std::string> files_in(const rig::TempDir &dir)
{
	std::vector<std::string> names;
	for (const auto &e : std::filesystem::directory_iterator(dir.path()))
		names.push_back(e.path().filename());
	std::sort(names.begin(), names.end());
	return names;
}

/* The dump logs and the report, nothing else: no temporary file is left. */
std::vector<std::string> dump_logs_and_report()
{
	std::vector<std::string> names = {report_name};
	for (unsigned q = 0; q < rig::n_queues; q++)
		names.push_back("dump_log_" + std::to_string(q));
	std::sort(names.begin(), names.end());
	return names;
}

class FlowsRun : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		rig::CardRunOptions opt;
		opt.app = {"-p", "1", "--flows", "64", "--report", report_name};
		opt.stop_when = received_on(all_queues(), 1000);
		opt.tag = "rxfan-flows-report";
		run_ = new rig::CardRun(rxfan_test::run_rxfan(opt));
		report_ = new ordered_json(read_report(*run_));
	}
	static void TearDownTestSuite()
	{
		delete report_;
		delete run_;
	}
	void SetUp() override
	{
		ASSERT_TRUE(run_->signal_sent) << rig::describe(*run_);
		ASSERT_TRUE(run_->exited) << rig::describe(*run_);
		ASSERT_EQ(run_->exit_code, 0) << rig::describe(*run_);
		ASSERT_FALSE(report_->is_discarded()) << rig::read_file(run_->dir->file(report_name));
		ASSERT_TRUE(report_->is_object()) << "no report";
	}
	static rig::CardRun *run_;
	static ordered_json *report_;
};
rig::CardRun *FlowsRun::run_;
ordered_json *FlowsRun::report_;

TEST_F(FlowsRun, ReportHasItsLayoutAndSettings)
{
	const ordered_json &r = *report_;
	expect_report_layout(r);
	EXPECT_EQ(r["settings"], ordered_json::parse(R"({"portmask": 1, "period_s": 1, "flows": 64,
		"key": ["6d5a6d5a", "6d5a6d5a", "6d5a6d5a", "6d5a6d5a"], "hash_len": 96,
		"capture": null, "capture_max": 1000000, "verify": false, "idle": "poll", "window": 0,
		"rate_pps": 0, "frames": ["tcp"], "sizes": [1450]})"));
	/* Busy-polling roles never sleep; open loop, unpaced. */
	EXPECT_EQ(r["idle"]["asleep_seconds"], ordered_json(std::vector<double>(rig::n_queues, 0.0)));
	EXPECT_TRUE(r["window"].is_null());
	EXPECT_TRUE(r["rate"].is_null());
	/* The roles ran at least from the first screen to the next one. */
	EXPECT_GE(r["seconds"].get<double>(), 0.99);
	EXPECT_LE(r["seconds"].get<double>(), run_->signal_at + 1);
	EXPECT_EQ(files_in(*run_->dir), dump_logs_and_report());
}

TEST_F(FlowsRun, ListsSixtyFourFlowsFourPerQueueTestFlowFirst)
{
	const ordered_json &flows = (*report_)["flows"];
	ASSERT_EQ(flows.size(), 64u);
	EXPECT_EQ(flows[0], ordered_json::parse(R"({"tuple": ["c0a80000", "c0a80001", "03e80050"], "queue": 7,
		"reverse_queue": 7})"));
	std::map<unsigned, unsigned> per_queue;
	for (const auto &f : flows) {
		per_queue[f["queue"].get<unsigned>()]++;
		/* The symmetric key sends a flow's reverse to its queue. */
		EXPECT_EQ(f["reverse_queue"], f["queue"]) << f;
	}
	for (unsigned q = 0; q < rig::n_queues; q++)
		EXPECT_EQ(per_queue[q], 4u) << "queue " << q;
}

/* Each log holds both directions of the flows its queue was listed with,
 * and nothing else. */
TEST_F(FlowsRun, DumpLogsHoldBothDirectionsOfTheirQueuesFlows)
{
	std::map<unsigned, std::set<std::string>> expected;
	for (const auto &f : (*report_)["flows"]) {
		const uint32_t a = word_of(f["tuple"][0]), b = word_of(f["tuple"][1]), p = word_of(f["tuple"][2]);
		std::string fwd = rig::record_of(a, b, p), rev = rig::record_of(b, a, p << 16 | p >> 16);
		expected[f["queue"].get<unsigned>()].insert(fwd.substr(0, rig::record_size - 1));
		expected[f["queue"].get<unsigned>()].insert(rev.substr(0, rig::record_size - 1));
	}
	for (unsigned q = 0; q < rig::n_queues; q++) {
		std::vector<std::string> lines = rig::split_lines(rxfan_test::dump_log(*run_, q));
		EXPECT_FALSE(lines.empty()) << "dump_log_" << q << " has no record";
		std::set<std::string> seen(lines.begin(), lines.end());
		EXPECT_EQ(seen, expected[q]) << "dump_log_" << q;
	}
}

TEST_F(FlowsRun, CountsAgreeWithTheLogsAndTheCard)
{
	const ordered_json &r = *report_;
	const uint64_t sent = r["software"]["sent"];
	const uint64_t cap = 1000000; /* the stand-in's default CARDSIM_DUMP_MAX */
	uint64_t received = 0;
	for (unsigned q = 0; q < rig::n_queues; q++) {
		const uint64_t got = r["software"]["received"][q];
		const size_t records = rig::split_lines(rxfan_test::dump_log(*run_, q)).size();
		EXPECT_GE(got, 1000u) << "queue " << q;
		EXPECT_EQ(records, std::min(got, cap)) << "queue " << q;
		received += got;
	}
	EXPECT_GT(sent, 0u);
	EXPECT_EQ(r["card"]["h2c_packet"].get<uint64_t>() + r["card"]["h2c_error"].get<uint64_t>(), sent);
	EXPECT_LE(received, r["card"]["c2h_packet"].get<uint64_t>());
	EXPECT_EQ(r["software"]["dropped"], 0);
}

TEST_F(FlowsRun, CheckerPasses)
{
	if (rig::rsscheck_path().empty())
		GTEST_SKIP() << "rsscheck is not part of this build";
	rig::Result c = rig::run_rsscheck(run_->dir->path());
	ASSERT_TRUE(c.exited) << rig::describe(c);
	EXPECT_EQ(c.exit_code, 0) << c.out;
	std::vector<std::string> lines = rig::split_lines(c.out);
	ASSERT_FALSE(lines.empty()) << rig::describe(c);
	EXPECT_EQ(lines.back(), "[Overall] test success!") << c.out;
}

rig::CardRunOptions report_only_run(const char *tag)
{
	rig::CardRunOptions opt;
	opt.app = {"-p", "1", "--report", report_name};
	opt.stop_when = received_on({rig::test_flow_queue}, 1000);
	opt.tag = tag;
	return opt;
}

/* Without --flows: the one test flow, one way, on queue 7. */
TEST(Report, OfARunWithoutFlows)
{
	rig::CardRun run = rxfan_test::run_rxfan(report_only_run("rxfan-report"));
	SCOPED_TRACE(rig::describe(run));
	ASSERT_TRUE(run.exited);
	ASSERT_EQ(run.exit_code, 0);
	const ordered_json r = read_report(run);
	ASSERT_FALSE(r.is_discarded()) << rig::read_file(run.dir->file(report_name));
	expect_report_layout(r);
	if (::testing::Test::HasFatalFailure())
		return;
	EXPECT_EQ(r["settings"], ordered_json::parse(R"({"portmask": 1, "period_s": 1, "flows": 1,
		"key": ["6d5a6d5a", "6d5a6d5a", "6d5a6d5a", "6d5a6d5a"], "hash_len": 96,
		"capture": null, "capture_max": 1000000, "verify": false, "idle": "poll", "window": 0,
		"rate_pps": 0, "frames": ["tcp"], "sizes": [1450]})"));
	EXPECT_EQ(r["flows"], ordered_json::parse(R"([{"tuple": ["c0a80000", "c0a80001", "03e80050"], "queue": 7,
		"reverse_queue": 7}])"));
	/* The null device takes the 1024 descriptors asked for and reports a
	 * 10 Gb/s link; no --drain, no drain. */
	EXPECT_EQ(r["port"], ordered_json::parse(R"({"nb_rxd": 1024, "nb_txd": 1024, "driver": "net_null",
		"device": "net_null0", "link_speed_mbps": 10000})"));
	EXPECT_TRUE(r["drain"].is_null()) << r["drain"];
	EXPECT_TRUE(r["capture"].is_null()) << r["capture"];
	EXPECT_TRUE(r["verify"].is_null()) << r["verify"];
	EXPECT_GE(r["seconds"].get<double>(), 0.99);
	for (unsigned q = 0; q < rig::n_queues; q++) {
		if (q == rig::test_flow_queue) {
			EXPECT_GE(r["software"]["received"][q], 1000);
		} else {
			EXPECT_EQ(r["software"]["received"][q], 0) << "queue " << q;
		}
	}
	EXPECT_EQ(r["card"]["h2c_packet"].get<uint64_t>() + r["card"]["h2c_error"].get<uint64_t>(),
		  r["software"]["sent"].get<uint64_t>());
	EXPECT_EQ(files_in(*run.dir), dump_logs_and_report());
}

/* A report that does not fit (the file size limit stands in for a full
 * disk) fails the run, which still closes the port, and leaves no file. */
TEST(Report, ThatCannotBeWrittenFailsTheRun)
{
	rig::CardRunOptions opt = report_only_run("rxfan-report-full");
	opt.env = {{"CARDSIM_DUMP_MAX", "0"}};
	opt.file_size = 64;
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	ASSERT_TRUE(run.exited);
	EXPECT_EQ(run.exit_code, 1);
	EXPECT_THAT(run.err, ::testing::HasSubstr("Cannot write report file report.json: File too large\n"));
	EXPECT_THAT(run.out, ::testing::EndsWith(rig::closing_lines));
	EXPECT_THAT(files_in(*run.dir), ::testing::IsEmpty());
}

/* A FILE that is a symbolic link is refused before any output, and the
 * file it points to is left as it was: the rename would replace the link,
 * which its maker may have meant to be written through. */
TEST(Report, ThatIsASymbolicLinkIsRefused)
{
	rig::TempDir elsewhere("rxfan-report-link");
	const std::string target = elsewhere.file("theirs"), link = elsewhere.file("r.json");
	rig::write_file(target, "not rxfan's\n");
	ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
	rig::CardRunOptions opt;
	opt.app = {"-p", "1", "--report", link};
	opt.timeout_s = 60;
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	ASSERT_TRUE(run.exited);
	EXPECT_EQ(run.exit_code, 1);
	EXPECT_EQ(run.out, "");
	EXPECT_THAT(run.err, ::testing::HasSubstr("Cannot create report file " + link +
						   ": a symbolic link\n"));
	EXPECT_EQ(rig::read_file(target), "not rxfan's\n");
	EXPECT_TRUE(std::filesystem::is_symlink(link));
	EXPECT_EQ(files_in(elsewhere), (std::vector<std::string>{"r.json", "theirs"}));
}

} // namespace
