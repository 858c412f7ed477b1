/* Tests of the report's fields that a run on the stand-in cannot vary: the
 * descriptor counts as the device adjusted them, a link that was not seen
 * up, the key and hash length set, and the drain's outcome or its absence. */
#include <string.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config.h"
#include "drain.h"
#include "ports.h"
#include "regs_double.h"
#include "report.h"
#include "rxfan.h"
#include "test_util.h"

namespace {

using nlohmann::ordered_json;

// Each case fills the globals the report draws on, writes a report to a fresh directory and
// compares the parsed JSON with the expected text.
TEST(report_test, records_the_port_as_set_up_the_key_and_the_drain)
{
	const struct {
		const char *name;
		uint16_t rxd, txd;
		bool link_up;
		// settled counts only where drain is true; without a drain the report holds null.
		bool drain, settled;
		const char *port, *drain_json;
	} cases[] = {
		{"descriptors adjusted, link up, no drain", 512, 4096, true, false, false,
		 R"({"nb_rxd": 512, "nb_txd": 4096, "driver": "net_qdma", "device": "0000:01:00.0",
		     "socket": 1, "link_speed_mbps": 100000})",
		 "null"},
		{"link not seen up, a drain that settled", 1024, 1024, false, true, true,
		 R"({"nb_rxd": 1024, "nb_txd": 1024, "driver": "net_qdma", "device": "0000:01:00.0",
		     "socket": 1, "link_speed_mbps": null})",
		 R"({"seconds": 0.125, "settled": true})"},
		{"a drain that did not settle", 1024, 1024, true, true, false,
		 R"({"nb_rxd": 1024, "nb_txd": 1024, "driver": "net_qdma", "device": "0000:01:00.0",
		     "socket": 1, "link_speed_mbps": 100000})",
		 R"({"seconds": 1.0, "settled": false})"},
	};
	const uint16_t saved_rxd = nb_rxd, saved_txd = nb_txd;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		rig::TempDir dir("rxfan-unit-report");
		const std::string path = dir.file("report.json");
		regs_double_reset(regs_double_config{});
		rxfan_cfg = rxfan_config{};
		// The config keeps only a pointer into path, so path must outlive rxfan_report_end().
		rxfan_cfg.report_path = path.c_str();
		// The other three words keep their default, and the leading zero must survive: 0x0123abcd
		// reads "0123abcd".
		rxfan_cfg.key[1] = 0x0123abcd;
		rxfan_cfg.hash_len_bits = 64;
		rxfan_cfg.drain = c.drain;
		nb_rxd = c.rxd;
		nb_txd = c.txd;
		rxfan_port_facts = {};
		strcpy(rxfan_port_facts.driver, "net_qdma");
		strcpy(rxfan_port_facts.device, "0000:01:00.0");
		rxfan_port_facts.link_up = c.link_up;
		// Set even with the link down, so the null speed of the second case can come only from
		// link_up.
		rxfan_port_facts.link_speed_mbps = 100000;
		rxfan_port_facts.pool_socket = 1;
		// Both times carry a fourth decimal that the report drops: 0.1254 gives 0.125 and 1.0003
		// gives 1.0. The first case gets a time too, so its null follows from drain being off.
		rxfan_drain = {c.settled, c.settled ? 0.1254 : 1.0003};

		rxfan_report_begin();
		ASSERT_EQ(rxfan_report_end(), 0);
		// With exceptions off, malformed text yields a discarded value, which fails the next check
		// and prints the file.
		const ordered_json r = ordered_json::parse(rig::read_file(path), nullptr, false);
		ASSERT_TRUE(r.is_object()) << rig::read_file(path);
		EXPECT_EQ(r["settings"]["key"],
			  ordered_json::parse(R"(["6d5a6d5a", "0123abcd", "6d5a6d5a", "6d5a6d5a"])"));
		EXPECT_EQ(r["settings"]["hash_len"], 64);
		EXPECT_EQ(r["port"], ordered_json::parse(c.port));
		EXPECT_EQ(r["drain"], ordered_json::parse(c.drain_json));
	}
	nb_rxd = saved_rxd;
	nb_txd = saved_txd;
	rxfan_cfg = rxfan_config{};
	rxfan_port_facts = {};
	rxfan_drain = {};
}

} // namespace
