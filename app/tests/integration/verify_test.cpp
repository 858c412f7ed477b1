/* rxfan --verify from the binary on the card stand-in: a correct card fails
 * no check, each faulty card shows in the count of its fault on the queues
 * where its frames arrive, with the first failing frame of each, and frames
 * of the line side count as foreign; every screen is followed by the block
 * of the counts. One run per case, each drained and read through its
 * report. */
#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_json.h"
#include "rig/rxfan_output.h"
#include "rig/temp_dir.h"
#include "rxfan_runner.h"

namespace {

using namespace report_json;

constexpr unsigned nb_flows = 64;
constexpr unsigned every = 5; /* N of the faults that take every Nth frame */

const std::vector<std::string> failure_counts = {"wrong_queue", "wrong_hash", "corrupt"};

/* Every count but those named is 0 on every queue; the counts of order
 * are weighed against the card's losses where a test wants them. */
void expect_zero_but(const ordered_json &v, std::vector<std::string> named)
{
	named.insert(named.end(), {"checked", "duplicate", "out_of_order", "skipped"});
	for (const auto &[name, counts] : v.items())
		if (name != "first_failures" && name != "shapes" &&
		    std::find(named.begin(), named.end(), name) == named.end()) {
			EXPECT_EQ(sum(counts), 0u) << name << ": " << counts;
		}
}

/* A queue's first failure where no frame failed a check of its own: none,
 * or one of order, which the card's losses may explain. */
bool no_failure(const ordered_json &f)
{
	return f.is_null() || f["kind"] == "duplicate" || f["kind"] == "out_of_order";
}

/* The share of the frames checked that a fault of every Nth frame took:
 * about 1 / N of them, counted on each queue by the card's own counter. */
void expect_about_one_in(const ordered_json &v, const char *name, unsigned n)
{
	const uint64_t checked = sum(v["checked"]), hit = sum(v[name]);
	EXPECT_GT(hit * n * 2, checked) << name << ": " << v[name];
	EXPECT_LT(hit * n, checked * 2) << name << ": " << v[name];
}

/* Each queue that counts a failure of this kind shows its first failure,
 * a frame of that kind on that queue; the others show none. */
void expect_first_failures(const ordered_json &v, const char *kind,
			   const std::function<void(const ordered_json &f, unsigned q)> &more)
{
	for (unsigned q = 0; q < rig::n_queues; q++) {
		const ordered_json &f = v["first_failures"][q];
		if (v[kind][q] == 0) {
			EXPECT_TRUE(no_failure(f)) << "queue " << q << ": " << f;
			continue;
		}
		ASSERT_TRUE(f.is_object()) << "queue " << q;
		EXPECT_EQ(f["kind"], kind) << f;
		EXPECT_EQ(f["queue"], q) << f;
		more(f, q);
	}
}

/* The report of a run that exited 0, in its layout; a discarded value,
 * with the fatal failure saying why, when not. */
ordered_json exited_report(const rig::CardRun &run)
{
	[&] {
		ASSERT_TRUE(run.exited);
		ASSERT_EQ(run.exit_code, 0);
	}();
	if (::testing::Test::HasFatalFailure())
		return ordered_json(ordered_json::value_t::discarded);
	const ordered_json r = read_report(run);
	[&] { ASSERT_FALSE(r.is_discarded()) << rig::read_file(run.dir->file(report_name)); }();
	if (::testing::Test::HasFatalFailure())
		return r;
	expect_report_layout(r);
	return r;
}

struct VerifyCase {
	const char *name;
	std::vector<std::pair<std::string, std::string>> env;
	std::function<void(const ordered_json &report)> expect;
	bool settles = true; /* false: the line side goes on sending, the card may not settle */
	bool capture = false; /* with --capture too */
};

const VerifyCase cases[] = {
	{"CorrectCardFailsNothing", {},
	 [](const ordered_json &r) {
		 const ordered_json &v = r["verify"];
		 expect_zero_but(v, {});
		 for (const auto &f : v["first_failures"])
			 EXPECT_TRUE(no_failure(f)) << f;
		 /* A drained run: the card delivered what it counted, and
		  * every frame delivered was checked. */
		 EXPECT_EQ(sum(v["checked"]), r["card"]["c2h_packet"].get<uint64_t>());
		 /* Each frame taken for a duplicate or out of order, and each
		  * index passed over, is one the card counted lost. */
		 const uint64_t lost = r["card"]["c2h_error"].get<uint64_t>();
		 EXPECT_LE(sum(v["duplicate"]) + sum(v["out_of_order"]), lost) << v;
		 EXPECT_LE(sum(v["skipped"]), lost) << v;
	 }},
	{"CorrectCardWithCaptureFailsNothingAndLogsAllChecked", {},
	 [](const ordered_json &r) {
		 const ordered_json &v = r["verify"];
		 expect_zero_but(v, {});
		 /* Both see every frame received, each on its own. */
		 for (unsigned q = 0; q < rig::n_queues; q++)
			 EXPECT_EQ(r["capture"]["written"][q].get<uint64_t>() +
					   r["capture"]["not_captured"][q].get<uint64_t>(),
				   v["checked"][q].get<uint64_t>())
				 << "queue " << q << ": " << r["capture"];
	 },
	 true, true},
	{"MisrouteShowsAsWrongQueue", {{"CARDSIM_FAULT", "misroute:" + std::to_string(every)}},
	 [](const ordered_json &r) {
		 const ordered_json &v = r["verify"];
		 expect_zero_but(v, {"wrong_queue"});
		 expect_about_one_in(v, "wrong_queue", every);
		 /* The faulty card moves a frame one queue up. */
		 expect_first_failures(v, "wrong_queue", [](const ordered_json &f, unsigned q) {
			 const unsigned from = (q + rig::n_queues - 1) % rig::n_queues;
			 EXPECT_EQ(f["expected_queues"], ordered_json::array({from, from})) << f;
			 EXPECT_EQ(f["reported_hash"], f["hash"]) << f;
		 });
	 }},
	{"BadHashShowsAsWrongHash", {{"CARDSIM_FAULT", "bad-hash:" + std::to_string(every)}},
	 [](const ordered_json &r) {
		 const ordered_json &v = r["verify"];
		 expect_zero_but(v, {"wrong_hash"});
		 expect_about_one_in(v, "wrong_hash", every);
		 expect_first_failures(v, "wrong_hash", [](const ordered_json &f, unsigned q) {
			 EXPECT_EQ(f["expected_queues"], ordered_json::array({q, q})) << f;
			 EXPECT_TRUE(is_hex_word(f["reported_hash"])) << f;
			 EXPECT_NE(f["reported_hash"], f["hash"]) << f;
		 });
	 }},
	{"NoHashIsCountedNotFailed", {{"CARDSIM_FAULT", "no-hash"}},
	 [](const ordered_json &r) {
		 const ordered_json &v = r["verify"];
		 expect_zero_but(v, {"no_hash"});
		 EXPECT_EQ(v["no_hash"], v["checked"]);
		 for (const auto &f : v["first_failures"])
			 EXPECT_TRUE(no_failure(f)) << f;
	 }},
	{"OneWayLosesHalfAndDamagesNothing", {{"CARDSIM_FAULT", "one-way"}},
	 [](const ordered_json &r) {
		 /* The card drops the second direction of every flow: the
		  * frames it delivers are all right, half of those it took. */
		 const ordered_json &v = r["verify"];
		 expect_zero_but(v, {});
		 const uint64_t taken = r["card"]["h2c_packet"].get<uint64_t>();
		 EXPECT_LE(sum(v["checked"]) * 2, taken + 2 * nb_flows) << v["checked"];
		 EXPECT_EQ(sum(v["checked"]), r["card"]["c2h_packet"].get<uint64_t>());
	 }},
	{"CorruptShowsAsCorrupt", {{"CARDSIM_FAULT", "corrupt:" + std::to_string(every)}},
	 [](const ordered_json &r) {
		 const ordered_json &v = r["verify"];
		 expect_zero_but(v, {"corrupt"});
		 expect_about_one_in(v, "corrupt", every);
		 expect_first_failures(v, "corrupt", [](const ordered_json &f, unsigned q) {
			 EXPECT_EQ(f["expected_queues"], ordered_json::array({q, q})) << f;
			 EXPECT_EQ(f["reported_hash"], f["hash"]) << f;
		 });
	 }},
	{"LineSideIsForeign", {{"CARDSIM_FLOWS", "8"}, {"CARDSIM_INGRESS_PPS", "200000"}},
	 [](const ordered_json &r) {
		 const ordered_json &v = r["verify"];
		 expect_zero_but(v, {"foreign"});
		 EXPECT_GT(sum(v["foreign"]), 0u);
		 for (const auto &f : v["first_failures"])
			 EXPECT_TRUE(no_failure(f)) << f;
	 },
	 false},
};

void PrintTo(const VerifyCase &c, std::ostream *os)
{
	*os << c.name;
}

class Verify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(Verify, CountsWhatTheCardDidOnEachQueue)
{
	const VerifyCase &c = GetParam();
	rig::CardRunOptions opt;
	opt.app = {"-p", "1", "--flows", std::to_string(nb_flows), "--verify", "--drain", "--report", report_name};
	opt.env = c.env;
	rig::TempDir host("rxfan-verify-capture");
	if (c.capture)
		opt.app.insert(opt.app.end(), {"--capture", host.path(), "--capture-max", "4294967295"});
	opt.stop_when = received_on(all_queues(), 500);
	opt.tag = std::string("rxfan-verify-") + c.name;
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	const ordered_json r = exited_report(run);
	if (HasFatalFailure())
		return;

	/* Each screen as without --verify, each followed by the block. */
	rig::Output o = rig::cut_output(run.out);
	EXPECT_EQ(o.problem, "");
	EXPECT_EQ(rig::match_lines(o.startup, rig::startup_lines(0)), "");
	EXPECT_EQ(o.tail, rig::closing_lines);
	ASSERT_FALSE(o.screens.empty());
	EXPECT_EQ(o.verify_blocks.size(), o.screens.size());

	EXPECT_EQ(r["settings"]["verify"], true);
	const ordered_json &v = r["verify"];
	ASSERT_TRUE(v.is_object()) << v;
	if (c.settles) {
		ASSERT_EQ(r["drain"]["settled"], true) << r["drain"];
	}
	/* Every frame taken off a queue is checked there. */
	EXPECT_EQ(v["checked"], r["software"]["received"]);
	if (!o.verify_blocks.empty()) {
		const rig::VerifyBlock &last = o.verify_blocks.back();
		for (unsigned q = 0; q < rig::n_queues; q++)
			for (unsigned k = 0; k < rig::verify_counts; k++)
				EXPECT_LE(last.queue[q][k], v[rig::verify_count_names[k]][q].get<uint64_t>())
					<< rig::verify_count_names[k] << " on queue " << q;
	}
	c.expect(r);
}

INSTANTIATE_TEST_SUITE_P(Faults, Verify, ::testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

/* --frames all --sizes imix: a correct card counts exactly the frames
 * without a tuple as h2c errors and delivers every other frame sent, each
 * shape checked and none failed; a card that delivers later fragments
 * shows them as frames that should have been dropped. */
struct MixCase {
	const char *name;
	std::vector<std::pair<std::string, std::string>> env;
	bool correct;
};

const MixCase mix_cases[] = {
	{"CorrectCard", {}, true},
	{"FragHashed", {{"CARDSIM_FAULT", "frag-hashed"}}, false},
};

void PrintTo(const MixCase &c, std::ostream *os)
{
	*os << c.name;
}

class MixedFrames : public ::testing::TestWithParam<MixCase> {};

TEST_P(MixedFrames, EveryShapeCheckedAndTheH2cErrorsExact)
{
	const MixCase &c = GetParam();
	rig::CardRunOptions opt;
	/* Closed loop: no ring overflows, so every frame the card keeps is
	 * received. */
	opt.app = {"-p", "1", "--flows", std::to_string(nb_flows), "--frames", "all", "--sizes", "imix",
		   "--idle", "sleep", "--window", "auto", "--verify", "--drain", "--report", report_name};
	opt.env = c.env;
	opt.stop_when = received_on(all_queues(), 500);
	opt.tag = std::string("rxfan-mix-") + c.name;
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	const ordered_json r = exited_report(run);
	if (HasFatalFailure())
		return;
	EXPECT_EQ(r["settings"]["frames"], "all");
	EXPECT_EQ(r["settings"]["sizes"], "imix");
	ASSERT_EQ(r["drain"]["settled"], true) << r["drain"];
	const ordered_json &v = r["verify"];
	const ordered_json &frames = r["frames"];
	const uint64_t sent = r["software"]["sent"].get<uint64_t>();
	const uint64_t untupled = frames["sent_without_tuple"].get<uint64_t>();
	/* Of every 9 kinds 4 carry no tuple; imix's mean is 362.6 bytes. */
	EXPECT_GT(untupled * 3, sent) << frames;
	EXPECT_LT(untupled * 2, sent) << frames;
	EXPECT_NEAR(frames["mean_len"].get<double>(), 362.6, 5) << frames;
	uint64_t shapes_checked = 0;
	for (const auto &[name, counts] : v["shapes"].items())
		shapes_checked += counts["checked"].get<uint64_t>();
	EXPECT_EQ(shapes_checked, sum(v["checked"])) << v["shapes"];
	for (const char *shape : {"tcp", "udp", "vlan", "options", "fragment"})
		EXPECT_GT(v["shapes"][shape]["checked"].get<uint64_t>(), 0u) << shape;
	if (c.correct) {
		expect_zero_but(v, {});
		EXPECT_EQ(r["card"]["h2c_error"].get<uint64_t>(), untupled) << r["card"];
		EXPECT_EQ(sum(v["checked"]), sent - untupled);
		EXPECT_EQ(v["shapes"]["other"]["checked"], 0);
		/* Every frame of a hashed shape sent is received. */
		for (const char *shape : {"tcp", "udp", "vlan", "options"})
			EXPECT_EQ(v["shapes"][shape]["checked"], frames["sent"][shape]) << shape;
		return;
	}
	/* The later fragments, half the fragment shape's, come through. */
	expect_zero_but(v, {"should_have_been_dropped"});
	const uint64_t wrongly = sum(v["should_have_been_dropped"]);
	EXPECT_GT(wrongly, 0u);
	EXPECT_EQ(v["shapes"]["fragment"]["should_have_been_dropped"], wrongly) << v["shapes"];
	EXPECT_EQ(r["card"]["h2c_error"].get<uint64_t>() + wrongly +
			  r["card"]["c2h_error"].get<uint64_t>(),
		  untupled) << r["card"];
	expect_first_failures(v, "should_have_been_dropped", [](const ordered_json &, unsigned) {});
}

INSTANTIATE_TEST_SUITE_P(Frames, MixedFrames, ::testing::ValuesIn(mix_cases),
			 [](const auto &info) { return info.param.name; });

} // namespace
