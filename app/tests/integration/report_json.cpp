/* Reading rxfan's report in the binary's tests (see report_json.h). */
#include "report_json.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rig/rxfan_output.h"

namespace report_json {

// Reads the JSON report a run left in its directory, checks its structure, and builds a stop
// condition from the screens the run prints. A test calls read_report first, then
// expect_report_layout, which hands the verify part and the pacing parts to their own checkers. A
// failed ASSERT leaves only the function it stands in, so a caller has to look at HasFatalFailure
// before it indexes into the report. The small helpers turn JSON values into key lists, totals and
// 32-bit words for these checks and for the tests.
const char report_name[] = "report.json";

// ordered_json keeps keys as the file has them, so matching this list with ElementsAre catches a
// missing, an extra and a misplaced key alike.
std::vector<std::string> keys_of(const ordered_json &j)
{
	std::vector<std::string> keys;
	for (const auto &item : j.items())
		keys.push_back(item.key());
	return keys;
}

// Takes an array or an object, whose values are then added; an empty one gives 0, and a value that
// is not a number throws.
uint64_t sum(const ordered_json &counts)
{
	uint64_t s = 0;
	for (const auto &v : counts)
		s += v.get<uint64_t>();
	return s;
}

// Exactly eight lower-case digits, leading zeros included: "0badf00d" passes, "badf00d" and
// "0BADF00D" do not.
bool is_hex_word(const ordered_json &w)
{
	if (!w.is_string())
		return false;
	const std::string s = w.get<std::string>();
	return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Reads the text as base 16 without a prefix, so "03e80050" gives 0x03e80050. It does not check
// its input: a value that is no string, or text that does not start with a number, throws.
uint32_t word_of(const ordered_json &w)
{
	return (uint32_t)std::stoul(w.get<std::string>(), nullptr, 16);
}

/* The layout scripts read: keys in this order, integers but for seconds,
 * the key's words, the port's names and the capture directory. */
void expect_report_layout(const ordered_json &r)
{
	// The checks of type and keys are ASSERTs because the lines after them index a const value,
	// where a key that is absent is undefined behaviour rather than null.
	ASSERT_TRUE(r.is_object());
	ASSERT_THAT(keys_of(r), ::testing::ElementsAre("rxfan_report", "settings", "seconds", "software",
						       "card", "flows", "port", "drain", "capture", "verify", "idle",
						       "lcores", "window", "rate", "frames"));
	EXPECT_EQ(r["rxfan_report"], 1);
	ASSERT_THAT(keys_of(r["settings"]),
		    ::testing::ElementsAre("portmask", "period_s", "flows", "key", "hash_len", "capture",
					   "capture_max", "verify", "idle", "window", "rate_pps", "frames",
					   "sizes"));
	EXPECT_TRUE(r["settings"]["capture"].is_string() || r["settings"]["capture"].is_null())
		<< r["settings"]["capture"];
	EXPECT_TRUE(r["settings"]["verify"].is_boolean()) << r["settings"];
	EXPECT_THAT(r["settings"]["idle"].get<std::string>(), ::testing::AnyOf("poll", "sleep"));
	EXPECT_TRUE(r["settings"]["window"].is_number_unsigned() || r["settings"]["window"] == "auto")
		<< r["settings"]["window"];
	for (const auto &[name, v] : r["settings"].items()) {
		// The names left out hold, or may hold, something other than an integer. Of these, frames
		// and sizes are checked only for being present, so a setting of another type added later
		// must be named here too.
		if (name != "key" && name != "capture" && name != "verify" && name != "idle" &&
		    name != "window" && name != "frames" && name != "sizes") {
			EXPECT_TRUE(v.is_number_unsigned()) << name << ": " << v;
		}
	}
	ASSERT_TRUE(r["settings"]["key"].is_array());
	ASSERT_EQ(r["settings"]["key"].size(), 4u);
	for (const auto &w : r["settings"]["key"])
		EXPECT_TRUE(is_hex_word(w)) << r["settings"]["key"];
	// The parser reads "2" as an integer and "2.0" as a float, so a whole number of seconds must
	// still be written with its fraction.
	EXPECT_TRUE(r["seconds"].is_number_float()) << r["seconds"];
	ASSERT_THAT(keys_of(r["software"]), ::testing::ElementsAre("sent", "received", "dropped"));
	EXPECT_TRUE(r["software"]["sent"].is_number_unsigned());
	EXPECT_TRUE(r["software"]["dropped"].is_number_unsigned());
	ASSERT_TRUE(r["software"]["received"].is_array());
	ASSERT_EQ(r["software"]["received"].size(), rig::n_queues);
	for (const auto &v : r["software"]["received"])
		EXPECT_TRUE(v.is_number_unsigned()) << v;
	ASSERT_THAT(keys_of(r["card"]), ::testing::ElementsAre("h2c_packet", "h2c_error", "c2h_packet", "c2h_error"));
	for (const auto &v : r["card"])
		EXPECT_TRUE(v.is_number_unsigned()) << v;
	ASSERT_TRUE(r["flows"].is_array());
	for (const auto &f : r["flows"]) {
		ASSERT_THAT(keys_of(f), ::testing::ElementsAre("tuple", "queue", "reverse_queue")) << f;
		ASSERT_EQ(f["tuple"].size(), 3u) << f;
		for (const auto &w : f["tuple"])
			EXPECT_TRUE(is_hex_word(w)) << f;
		for (const char *q : {"queue", "reverse_queue"}) {
			EXPECT_TRUE(f[q].is_number_unsigned()) << f;
			EXPECT_LT(f[q].get<unsigned>(), rig::n_queues) << f;
		}
	}
	const ordered_json &port = r["port"];
	ASSERT_THAT(keys_of(port), ::testing::ElementsAre("nb_rxd", "nb_txd", "driver", "device", "socket",
							  "link_speed_mbps"));
	EXPECT_TRUE(port["socket"].is_number_unsigned() || port["socket"].is_null()) << port;
	/* Each lcore the EAL runs, in id order, once: its role by its id and
	 * the CPUs it may run on. */
	ASSERT_TRUE(r["lcores"].is_array()) << r["lcores"];
	// Starting below 0 lets lcore 0 pass; the strict comparison then refuses a repeated id as well
	// as one out of order.
	int last = -1;
	bool transmit_seen = false;
	for (const auto &l : r["lcores"]) {
		ASSERT_THAT(keys_of(l), ::testing::ElementsAre("lcore", "role", "cpus")) << l;
		const int id = l["lcore"].get<int>();
		EXPECT_GT(id, last) << r["lcores"];
		last = id;
		// The first lcore above 16 transmits and later ones have no role: with 0 to 18, 17 is
		// "transmit" and 18 "none". The role must be worked out before transmit_seen is updated,
		// or the transmitting lcore would itself be expected to be "none".
		const char *role = id < 16 ? "receive" : id == 16 ? "statistics" : transmit_seen ? "none" : "transmit";
		transmit_seen = transmit_seen || id > 16;
		EXPECT_EQ(l["role"], role) << l;
		ASSERT_TRUE(l["cpus"].is_array() && !l["cpus"].empty()) << l;
		for (const auto &cpu : l["cpus"])
			EXPECT_TRUE(cpu.is_number_unsigned()) << l;
	}
	EXPECT_TRUE(port["nb_rxd"].is_number_unsigned()) << port;
	EXPECT_TRUE(port["nb_txd"].is_number_unsigned()) << port;
	EXPECT_TRUE(port["driver"].is_string()) << port;
	EXPECT_TRUE(port["device"].is_string()) << port;
	EXPECT_TRUE(port["link_speed_mbps"].is_number_unsigned() || port["link_speed_mbps"].is_null()) << port;
	const ordered_json &drain = r["drain"];
	if (!drain.is_null()) {
		ASSERT_THAT(keys_of(drain), ::testing::ElementsAre("seconds", "settled")) << drain;
		EXPECT_TRUE(drain["seconds"].is_number_float()) << drain;
		EXPECT_TRUE(drain["settled"].is_boolean()) << drain;
	}
	const ordered_json &capture = r["capture"];
	// Ties the result to the setting in both directions: counts without a capture directory fail,
	// and so does a directory without counts.
	EXPECT_EQ(capture.is_null(), r["settings"]["capture"].is_null()) << capture;
	if (!capture.is_null()) {
		ASSERT_THAT(keys_of(capture), ::testing::ElementsAre("written", "not_captured", "over_cap",
								     "write_errors", "no_tuple"))
			<< capture;
		for (const auto &[name, counts] : capture.items()) {
			ASSERT_TRUE(counts.is_array()) << name;
			ASSERT_EQ(counts.size(), rig::n_queues) << name;
			for (const auto &v : counts)
				EXPECT_TRUE(v.is_number_unsigned()) << name << ": " << v;
		}
	}
	// A fatal failure inside either call does not stop this function, but it is recorded for the
	// test's HasFatalFailure.
	expect_verify_layout(r["verify"]);
	expect_pacing_layout(r);
	const ordered_json &frames = r["frames"];
	ASSERT_THAT(keys_of(frames), ::testing::ElementsAre("mean_len", "sent", "sent_without_tuple")) << frames;
	ASSERT_THAT(keys_of(frames["sent"]),
		    ::testing::ElementsAre("tcp", "udp", "vlan", "options", "fragment", "other"));
	// The shapes must add up to the frames sent, so a frame counted under two shapes, or under
	// none, shows up here. sent_without_tuple stands outside this sum.
	uint64_t by_shape = 0;
	for (const auto &n : frames["sent"])
		by_shape += n.get<uint64_t>();
	EXPECT_EQ(by_shape, r["software"]["sent"].get<uint64_t>()) << frames;
}

/* The receive roles' idle mode with each queue's time asleep; the window,
 * null in open loop; the rate, null when unpaced. */
void expect_pacing_layout(const ordered_json &r)
{
	const ordered_json &idle = r["idle"];
	ASSERT_THAT(keys_of(idle), ::testing::ElementsAre("mode", "asleep_seconds")) << idle;
	EXPECT_EQ(idle["mode"], r["settings"]["idle"]);
	ASSERT_EQ(idle["asleep_seconds"].size(), rig::n_queues) << idle;
	// Accepts an integer as well as a float; the type is tested first because get would throw on
	// anything else.
	for (const auto &s : idle["asleep_seconds"])
		EXPECT_TRUE(s.is_number() && s.get<double>() >= 0) << idle;
	const ordered_json &window = r["window"];
	// A setting of "auto" is not equal to 0, so it needs a window object too, and the size in it
	// must be the number settled on.
	EXPECT_EQ(window.is_null(), r["settings"]["window"] == 0) << window;
	if (!window.is_null()) {
		ASSERT_THAT(keys_of(window), ::testing::ElementsAre("size", "full_waits", "stalls", "given_up",
								    "unaccounted"))
			<< window;
		for (const auto &v : window)
			EXPECT_TRUE(v.is_number_unsigned()) << window;
		EXPECT_GT(window["size"].get<uint64_t>(), 0u) << window;
	}
	const ordered_json &rate = r["rate"];
	EXPECT_EQ(rate.is_null(), r["settings"]["rate_pps"] == 0) << rate;
	if (!rate.is_null()) {
		ASSERT_THAT(keys_of(rate), ::testing::ElementsAre("asked_pps", "offered_pps")) << rate;
		EXPECT_EQ(rate["asked_pps"], r["settings"]["rate_pps"]) << rate;
		EXPECT_TRUE(rate["offered_pps"].is_number()) << rate;
	}
}

/* Null without --verify; else each count per queue and the first failure of
 * each queue, null or the failing frame's facts. */
void expect_verify_layout(const ordered_json &v)
{
	// Only the verify part is passed in, so null is accepted here without comparing it with
	// settings.verify.
	if (v.is_null())
		return;
	ASSERT_THAT(keys_of(v), ::testing::ElementsAre("checked", "wrong_queue", "wrong_hash", "no_hash", "corrupt",
						       "foreign", "no_tuple", "should_have_been_dropped",
						       "duplicate", "out_of_order", "skipped",
						       "first_failures", "shapes"));
	ASSERT_THAT(keys_of(v["shapes"]),
		    ::testing::ElementsAre("tcp", "udp", "vlan", "options", "fragment", "other"));
	// shapes is an object of its own rather than a per-queue list, and first_failures has one
	// entry per queue but no counts, so it leaves the loop after the size check.
	for (const auto &[name, counts] : v.items()) {
		if (name == "shapes")
			continue;
		ASSERT_TRUE(counts.is_array()) << name;
		ASSERT_EQ(counts.size(), rig::n_queues) << name;
		if (name == "first_failures")
			continue;
		for (const auto &n : counts)
			EXPECT_TRUE(n.is_number_unsigned()) << name << ": " << counts;
	}
	for (const auto &f : v["first_failures"]) {
		if (f.is_null())
			continue;
		// Failures of order carry two more keys, index and expected_index; on another kind of
		// failure those keys would fail the match.
		const bool of_order = f["kind"] == "duplicate" || f["kind"] == "out_of_order";
		if (of_order)
			ASSERT_THAT(keys_of(f), ::testing::ElementsAre("kind", "tuple", "queue", "hash",
								       "reverse_hash", "reported_hash",
								       "expected_queues", "index",
								       "expected_index"));
		else
			ASSERT_THAT(keys_of(f), ::testing::ElementsAre("kind", "tuple", "queue", "hash",
								       "reverse_hash", "reported_hash",
								       "expected_queues"));
		// Not every count can be a first failure: no_hash, foreign, no_tuple and skipped are
		// refused as kinds.
		EXPECT_THAT(f["kind"].get<std::string>(),
			    ::testing::AnyOf("wrong_queue", "wrong_hash", "corrupt", "should_have_been_dropped",
					     "duplicate", "out_of_order"));
		ASSERT_EQ(f["tuple"].size(), 3u) << f;
		for (const auto &w : f["tuple"])
			EXPECT_TRUE(is_hex_word(w)) << f;
		EXPECT_LT(f["queue"].get<unsigned>(), rig::n_queues) << f;
		EXPECT_TRUE(is_hex_word(f["hash"])) << f;
		EXPECT_TRUE(is_hex_word(f["reverse_hash"])) << f;
		EXPECT_TRUE(f["reported_hash"].is_null() || is_hex_word(f["reported_hash"])) << f;
		ASSERT_EQ(f["expected_queues"].size(), 2u) << f;
		for (const auto &q : f["expected_queues"])
			EXPECT_LT(q.get<unsigned>(), rig::n_queues) << f;
	}
}

// A file that cannot be opened gives null, and text that does not parse gives a discarded value
// instead of an exception. Null is not discarded, so a test that checks only is_discarded goes on,
// and expect_report_layout then stops at is_object.
ordered_json read_report(const rig::CardRun &r)
{
	std::ifstream in(r.dir->file(report_name));
	if (!in)
		return ordered_json();
	return ordered_json::parse(in, nullptr, false);
}

// The condition holds its own copies of queues and n, since it is called after this function has
// returned. It cuts the whole output so far at each call and needs one screen on which all the
// queues reach n: with n at 200, a screen showing 199 for one of them does not count. An empty
// list is met by the first screen.
rig::StopWhen received_on(std::vector<unsigned> queues, uint64_t n)
{
	return [queues, n](const rig::RunView &v) {
		rig::Output o = rig::cut_output(v.out);
		for (const rig::Screen &s : o.screens) {
			bool all = true;
			for (unsigned q : queues)
				all = all && s.received[q] >= n;
			if (all)
				return true;
		}
		return false;
	};
}

std::vector<unsigned> all_queues()
{
	std::vector<unsigned> v;
	for (unsigned q = 0; q < rig::n_queues; q++)
		v.push_back(q);
	return v;
}

} // namespace report_json
