/* rxfan under a key and hash length of its own (--key, --hash-len), from the
 * binary on the card stand-in: the card is programmed with them, the report
 * holds them, and the flows rxfan chose under them land where it said, each
 * direction on its own queue when the key is not symmetric. One run per
 * case. */
#include <cstdio>
#include <map>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report_json.h"
#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

using namespace report_json;

struct KeyCase {
	const char *name;
	std::vector<std::string> app;	/* besides -p 1, --flows and --report */
	std::array<uint32_t, 4> key;	/* as the card must be given it */
	uint32_t hash_len;
};

constexpr std::array<uint32_t, 4> symmetric = {rig::key_word, rig::key_word, rig::key_word, rig::key_word};
constexpr std::array<uint32_t, 4> mixed = {0x01234567, 0x89abcdef, 0xdeadbeef, 0x0badf00d};

const KeyCase cases[] = {
	{"FourDifferentWords", {"--key", "01234567,0x89ABCDEF,deadbeef,badf00d"}, mixed, 96},
	{"AddressesAlone", {"--hash-len", "64"}, symmetric, 64},
	{"FourDifferentWordsAddressesAlone", {"--key", "1234567,89abcdef,DEADBEEF,0xbadf00d", "--hash-len", "64"},
	 mixed, 64},
};

void PrintTo(const KeyCase &c, std::ostream *os)
{
	*os << c.name;
}

constexpr unsigned nb_flows = 32;

/* The trace lines of the 19 writes with the case's length and key. */
std::vector<std::string> programmed_writes(const KeyCase &c)
{
	std::vector<std::string> lines;
	for (size_t i = 0; i < rig::accel_writes.size(); i++) {
		uint32_t value = rig::accel_writes[i].value;
		if (i == 2)
			value = c.hash_len;
		else if (i >= 3 && i < 7)
			value = c.key[i - 3];
		char line[64];
		snprintf(line, sizeof(line), "W %u 0x%03x 0x%08x", rig::user_bar, rig::accel_writes[i].offset, value);
		lines.push_back(line);
	}
	return lines;
}

std::string record_without_end(uint32_t a, uint32_t b, uint32_t p)
{
	return rig::record_of(a, b, p).substr(0, rig::record_size - 1);
}

class UnderKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(UnderKey, ProgramsItReportsItAndItsFlowsLandWhereListed)
{
	const KeyCase &c = GetParam();
	rig::CardRunOptions opt;
	opt.app = {"-p", "1", "--flows", std::to_string(nb_flows), "--report", report_name};
	opt.app.insert(opt.app.end(), c.app.begin(), c.app.end());
	opt.env = {{"CARDSIM_TRACE", "trace"}};
	opt.stop_when = received_on(all_queues(), 200);
	opt.tag = std::string("rxfan-key-") + c.name;
	rig::CardRun run = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(run));
	ASSERT_TRUE(run.exited);
	ASSERT_EQ(run.exit_code, 0);
	rig::Output o = rig::cut_output(run.out);
	EXPECT_EQ(rig::match_lines(o.startup, rig::startup_lines(0)), "");

	/* The writes come before any read. */
	std::vector<std::string> trace = rig::split_lines(rig::read_file(run.dir->file("trace")));
	const std::vector<std::string> want = programmed_writes(c);
	ASSERT_GE(trace.size(), want.size());
	trace.resize(want.size());
	EXPECT_EQ(trace, want);

	const ordered_json r = read_report(run);
	ASSERT_FALSE(r.is_discarded()) << rig::read_file(run.dir->file(report_name));
	expect_report_layout(r);
	if (HasFatalFailure())
		return;
	ordered_json key = ordered_json::array();
	for (uint32_t w : c.key) {
		char hex[9];
		snprintf(hex, sizeof(hex), "%08x", w);
		key.push_back(hex);
	}
	EXPECT_EQ(r["settings"]["key"], key);
	EXPECT_EQ(r["settings"]["hash_len"], c.hash_len);

	/* Each queue's log holds the forward direction of the flows listed
	 * with it as queue and the reverse of those listed with it as
	 * reverse_queue, nothing else; and the flows cover every queue the
	 * same number of times each way. */
	const ordered_json &flows = r["flows"];
	ASSERT_EQ(flows.size(), nb_flows);
	EXPECT_EQ(flows[0]["tuple"], ordered_json::parse(R"(["c0a80000", "c0a80001", "03e80050"])"));
	std::map<unsigned, std::set<std::string>> expected;
	std::map<unsigned, unsigned> forward, reverse;
	unsigned apart = 0; /* flows whose two directions land apart */
	for (const auto &f : flows) {
		const uint32_t a = word_of(f["tuple"][0]), b = word_of(f["tuple"][1]), p = word_of(f["tuple"][2]);
		const unsigned q = f["queue"], rq = f["reverse_queue"];
		expected[q].insert(record_without_end(a, b, p));
		expected[rq].insert(record_without_end(b, a, p << 16 | p >> 16));
		forward[q]++;
		reverse[rq]++;
		apart += q != rq;
	}
	if (c.key == symmetric) {
		EXPECT_EQ(apart, 0u);
	} else {
		EXPECT_GT(apart, 0u) << "the key sent no flow's directions apart";
	}
	for (unsigned q = 0; q < rig::n_queues; q++) {
		std::vector<std::string> lines = rig::split_lines(rxfan_test::dump_log(run, q));
		EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected[q]) << "dump_log_" << q;
		EXPECT_EQ(forward[q], nb_flows / rig::n_queues) << "queue " << q;
		EXPECT_EQ(reverse[q], nb_flows / rig::n_queues) << "queue " << q;
	}
}

INSTANTIATE_TEST_SUITE_P(Key, UnderKey, ::testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
