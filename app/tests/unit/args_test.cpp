/* Tests of the command line that the parser accepts: the config each one
 * leaves, including what the C library's conversions of -q and -T take
 * besides plain digits. The refused values are the binary's tests
 * (cmdline_test), from the option table's rows. */
#include <getopt.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "args.h"
#include "rig/card_cases.h"
#include "rxfan.h"
#include "test_util.h"

namespace {

std::string words_of(const uint32_t (&w)[4])
{
	return std::to_string(w[0]) + " " + std::to_string(w[1]) + " " + std::to_string(w[2]) + " " +
	       std::to_string(w[3]);
}

std::string sizes_of(const rxfan_config &c)
{
	std::string out = c.sizes_imix ? "imix" : "";
	for (uint32_t i = 0; i < c.nb_sizes && i < RXFAN_MAX_SIZES; i++)
		out += " " + std::to_string(c.sizes[i]);
	return out;
}

std::string describe(const rxfan_config &c)
{
	return "mask " + std::to_string(c.enabled_port_mask) + ", q " +
	       std::to_string(c.rx_queue_per_lcore) + ", period_s " +
	       std::to_string(c.period_s) + ", timer_period " +
	       std::to_string(c.timer_period) + ", mac_updating " +
	       std::to_string(c.mac_updating) + ", flows " + std::to_string(c.nb_flows) +
	       (c.flows_both_ways ? " both ways" : " one way") + ", report " +
	       (c.report_path != nullptr ? c.report_path : "(none)") + ", key " +
	       words_of(c.key) + ", hash_len " +
	       std::to_string(c.hash_len_bits) + (c.drain ? ", drain" : ", no drain") + ", capture " +
	       (c.capture_dir != nullptr ? c.capture_dir : "(none)") + " max " +
	       std::to_string(c.capture_max) + ", idle " + std::to_string(c.idle) + ", window " +
	       (c.window_auto ? "auto" : std::to_string(c.window)) + ", rate " +
	       std::to_string(c.rate_pps) + (c.verify ? ", verify" : ", no verify") + ", shapes " +
	       std::to_string(c.shapes) + (c.frames_all ? " (all)" : "") + ", sizes " + sizes_of(c) +
	       (c.rekey ? ", rekey after " + std::to_string(c.rekey_ms) + " ms to " +
				  words_of(c.rekey_key)
			: ", no rekey");
}

void set_key(rxfan_config &c, uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3)
{
	c.key[0] = w0;
	c.key[1] = w1;
	c.key[2] = w2;
	c.key[3] = w3;
}

TEST(parse_app_args_test, accepted_command_lines_leave_the_config_they_ask_for)
{
	const struct {
		std::vector<std::string> args;
		std::function<void(rxfan_config &)> change; /* from the defaults */
		int consumed;
	} cases[] = {
		{{}, [](rxfan_config &) {}, 0},
		{{"-p", "1"}, [](rxfan_config &c) { c.enabled_port_mask = 1; }, 2},
		{{"-p", "0x1"}, [](rxfan_config &c) { c.enabled_port_mask = 1; }, 2},
		{{"-p", "0x100000001"}, [](rxfan_config &c) { c.enabled_port_mask = 1; }, 2},
		/* Well-formed: refused only later, by the one-port rule. */
		{{"-p", "ffffffff"}, [](rxfan_config &c) { c.enabled_port_mask = 0xffffffff; }, 2},
		{{"-q", "15"}, [](rxfan_config &c) { c.rx_queue_per_lcore = 15; }, 2},
		/* strtoul takes leading blanks and a sign, and wraps a negative
		 * number round: -(2^64 - 1) is 1. */
		{{"-q", " 5"}, [](rxfan_config &c) { c.rx_queue_per_lcore = 5; }, 2},
		{{"-q", "+5"}, [](rxfan_config &c) { c.rx_queue_per_lcore = 5; }, 2},
		{{"-q", "-18446744073709551615"}, [](rxfan_config &c) { c.rx_queue_per_lcore = 1; }, 2},
		{{"-q", "2", "-q", "3"}, [](rxfan_config &c) { c.rx_queue_per_lcore = 3; }, 4},
		/* The period stays in seconds; main turns it into cycles. */
		{{"-T", "0"}, [](rxfan_config &c) { c.period_s = 0; }, 2},
		{{"-T", "86399"}, [](rxfan_config &c) { c.period_s = 86399; }, 2},
		{{"-T", " 7"}, [](rxfan_config &c) { c.period_s = 7; }, 2},
		{{"-T", "+7"}, [](rxfan_config &c) { c.period_s = 7; }, 2},
		{{"-T", "-0"}, [](rxfan_config &c) { c.period_s = 0; }, 2},
		{{"--no-mac-updating"}, [](rxfan_config &c) { c.mac_updating = 0; }, 1},
		{{"--no-mac-updating", "--mac-updating"}, [](rxfan_config &) {}, 2},
		{{"--mac-updating", "--no-mac-updating"}, [](rxfan_config &c) { c.mac_updating = 0; }, 2},
		/* One flow given is not the same run as none: its frames
		 * alternate direction. */
		{{"--flows", "1"}, [](rxfan_config &c) { c.flows_both_ways = true; }, 2},
		{{"--flows=512"},
		 [](rxfan_config &c) {
			 c.nb_flows = 512;
			 c.flows_both_ways = true;
		 },
		 1},
		{{"--flows", "10"},
		 [](rxfan_config &c) {
			 c.nb_flows = 10;
			 c.flows_both_ways = true;
		 },
		 2},
		{{"--report", "r.json"}, [](rxfan_config &c) { c.report_path = "r.json"; }, 2},
		/* W0 first; 1 to 8 digits a word, either case, 0x or not. */
		{{"--key", "1,2,3,4"}, [](rxfan_config &c) { set_key(c, 1, 2, 3, 4); }, 2},
		{{"--key=0x01234567,89ABCDEF,0Xdeadbeef,0"},
		 [](rxfan_config &c) { set_key(c, 0x01234567, 0x89abcdef, 0xdeadbeef, 0); }, 1},
		{{"--key", "ffffffff,00000000,6d5a6d5a,a"},
		 [](rxfan_config &c) { set_key(c, 0xffffffff, 0, 0x6d5a6d5a, 0xa); }, 2},
		{{"--key", "1,2,3,4", "--key", "5,6,7,8"}, [](rxfan_config &c) { set_key(c, 5, 6, 7, 8); }, 4},
		{{"--hash-len", "64"}, [](rxfan_config &c) { c.hash_len_bits = 64; }, 2},
		{{"--hash-len", "64", "--hash-len", "96"}, [](rxfan_config &) {}, 4},
		{{"--drain"}, [](rxfan_config &c) { c.drain = true; }, 1},
		/* A directory that exists, a link to one among them. */
		{{"--capture", "."}, [](rxfan_config &c) { c.capture_dir = "."; }, 2},
		{{"--capture=/proc/self/cwd"}, [](rxfan_config &c) { c.capture_dir = "/proc/self/cwd"; }, 1},
		/* 0 keeps no record: the logs are made empty, every frame is
		 * over the cap. */
		{{"--capture-max", "0"}, [](rxfan_config &c) { c.capture_max = 0; }, 2},
		{{"--capture-max", "4294967295"}, [](rxfan_config &c) { c.capture_max = 4294967295u; }, 2},
		{{"--capture-max", "5", "--capture", "/"},
		 [](rxfan_config &c) {
			 c.capture_max = 5;
			 c.capture_dir = "/";
		 },
		 4},
		{{"--idle", "sleep"}, [](rxfan_config &c) { c.idle = RXFAN_IDLE_SLEEP; }, 2},
		{{"--idle", "sleep", "--idle", "poll"}, [](rxfan_config &) {}, 4},
		{{"--window", "0"}, [](rxfan_config &) {}, 2},
		{{"--window", "1"}, [](rxfan_config &c) { c.window = 1; }, 2},
		{{"--window=1048576"}, [](rxfan_config &c) { c.window = 1048576; }, 1},
		{{"--window", "auto"}, [](rxfan_config &c) { c.window_auto = true; }, 2},
		/* The last one given counts, auto or a number. */
		{{"--window", "auto", "--window", "64"}, [](rxfan_config &c) { c.window = 64; }, 4},
		{{"--window", "64", "--window", "auto"}, [](rxfan_config &c) { c.window_auto = true; }, 4},
		{{"--rate", "1"}, [](rxfan_config &c) { c.rate_pps = 1; }, 2},
		{{"--rate", "1000000000"}, [](rxfan_config &c) { c.rate_pps = 1000000000; }, 2},
		/* An operand after the options is not looked at. */
		{{"-p", "1", "stray"}, [](rxfan_config &c) { c.enabled_port_mask = 1; }, 2},
	};
	for (const auto &c : cases) {
		std::vector<std::string> words = {"rxfan"};
		words.insert(words.end(), c.args.begin(), c.args.end());
		std::string line;
		for (const std::string &w : words)
			line += "'" + w + "' ";
		SCOPED_TRACE(line);
		std::vector<char *> argv;
		for (std::string &w : words)
			argv.push_back(w.data());
		argv.push_back(nullptr);

		rxfan_cfg = rxfan_config{};
		optind = 0; /* a fresh scan, as at program start */
		stdout_capture out;
		const int ret = parse_app_args((int)words.size(), argv.data());
		EXPECT_EQ(out.take(), "");
		EXPECT_EQ(ret, c.consumed);
		/* The program name takes the place of the last option word. */
		EXPECT_STREQ(argv[(size_t)c.consumed], "rxfan");
		rxfan_config want;
		c.change(want);
		EXPECT_EQ(describe(rxfan_cfg), describe(want));
	}
	rxfan_cfg = rxfan_config{};
}

const rxfan_option &row_of(const std::string &name)
{
	for (size_t i = 0; i < rxfan_nb_options; i++)
		if (name == rxfan_options[i].name)
			return rxfan_options[i];
	throw std::runtime_error("no option " + name);
}

/* --key and --hash-len read the shared table of the card's key text
 * (tests/data/card-keys.tsv) as rsscheck and the rig do: a refused value
 * leaves the config as it was. */
TEST(parse_app_args_test, key_and_hash_length_read_the_shared_table)
{
	for (const char *option : {"key", "hash-len"}) {
		const rxfan_option &row = row_of(option);
		for (const rig::key_case &c : rig::key_cases(option)) {
			rxfan_config cfg, want;
			if (c.ok && std::string(option) == "key")
				std::copy(c.words.begin(), c.words.end(), want.key);
			else if (c.ok)
				want.hash_len_bits = c.bits;
			EXPECT_EQ(row.parse(row, c.text.c_str(), cfg), c.ok ? 0 : -1)
				<< option << " '" << c.text << "'";
			EXPECT_EQ(describe(cfg), describe(want)) << option << " '" << c.text << "'";
		}
	}
}

} // namespace
