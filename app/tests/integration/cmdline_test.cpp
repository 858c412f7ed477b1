/* rxfan's command line, rejected cases: each run ends in start-up with exit
 * status 1; its standard output must be exactly the error line, the usage
 * text or the lines printed before the failure, standard error must carry
 * the rte_exit message, and the run's directory must be left empty. */
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

enum class Out { usage_after_line, usage_only, lines_only };

struct Case {
	const char *name;
	std::vector<std::string> app;
	Out kind;
	std::string text; /* error line, or the lines before the failure */
	std::string cause;
	std::string diagnostic = ""; /* getopt's or rxfan's own line on standard error */
};

const std::string invalid_args = "Invalid RXFAN arguments\n";
const std::string wrong_mask = "Invalid portmask; possible (0x1)\n";

const Case cases[] = {
	{"p_zero", {"-p", "0"}, Out::usage_after_line, "invalid portmask", invalid_args},
	{"p_not_hex", {"-p", "zz"}, Out::usage_after_line, "invalid portmask", invalid_args},
	{"p_trailing_char", {"-p", "1g"}, Out::usage_after_line, "invalid portmask", invalid_args},
	{"p_empty", {"-p", ""}, Out::usage_after_line, "invalid portmask", invalid_args},
	{"p_low_32_bits_zero", {"-p", "0x100000000"}, Out::usage_after_line, "invalid portmask", invalid_args},
	{"q_zero", {"-p", "1", "-q", "0"}, Out::usage_after_line, "invalid queue number", invalid_args},
	{"q_sixteen", {"-p", "1", "-q", "16"}, Out::usage_after_line, "invalid queue number", invalid_args},
	{"q_trailing_char", {"-p", "1", "-q", "2x"}, Out::usage_after_line, "invalid queue number", invalid_args},
	{"T_86400", {"-p", "1", "-T", "86400"}, Out::usage_after_line, "invalid timer period", invalid_args},
	{"T_negative", {"-p", "1", "-T", "-1"}, Out::usage_after_line, "invalid timer period", invalid_args},
	{"T_empty", {"-p", "1", "-T", ""}, Out::usage_after_line, "invalid timer period", invalid_args},
	/* Options after the bad one are not looked at. */
	{"first_error_only", {"-p", "0", "-q", "0", "-T", "-1"}, Out::usage_after_line, "invalid portmask", invalid_args},
	{"q_missing_argument", {"-p", "1", "-q"}, Out::usage_only, "", invalid_args,
	 "option requires an argument -- 'q'"},
	{"unknown_long_option", {"-p", "1", "--foo"}, Out::usage_only, "", invalid_args,
	 "unrecognized option '--foo'"},
	{"unknown_short_option", {"-x", "-p", "1"}, Out::usage_only, "", invalid_args,
	 "invalid option -- 'x'"},
	/* A well-formed mask beyond port 0: refused after the MAC line, no usage. */
	{"p_two_ports", {"-p", "3"}, Out::lines_only, "MAC updating enabled\n", wrong_mask},
	{"p_high_bits", {"-p", "0x1ffffffff"}, Out::lines_only, "MAC updating enabled\n", wrong_mask},
	{"no_mac_updating", {"--no-mac-updating", "-p", "3"}, Out::lines_only, "MAC updating disabled\n", wrong_mask},
	{"mac_updating", {"--mac-updating", "-p", "2"}, Out::lines_only, "MAC updating enabled\n", wrong_mask},
	{"last_mac_option_wins_on", {"--no-mac-updating", "--mac-updating", "-p", "3"}, Out::lines_only,
	 "MAC updating enabled\n", wrong_mask},
	{"last_mac_option_wins_off", {"--mac-updating", "--no-mac-updating", "-p", "3"}, Out::lines_only,
	 "MAC updating disabled\n", wrong_mask},
	{"repeated_p_last_wins", {"-p", "1", "-p", "3"}, Out::lines_only, "MAC updating enabled\n", wrong_mask},
	{"flows_zero", {"-p", "1", "--flows", "0"}, Out::usage_after_line, "invalid flow count", invalid_args},
	{"flows_513", {"-p", "1", "--flows", "513"}, Out::usage_after_line, "invalid flow count", invalid_args},
	{"flows_not_a_number", {"-p", "1", "--flows", "many"}, Out::usage_after_line, "invalid flow count", invalid_args},
	{"flows_trailing_char", {"-p", "1", "--flows", "64k"}, Out::usage_after_line, "invalid flow count", invalid_args},
	{"flows_empty", {"-p", "1", "--flows", ""}, Out::usage_after_line, "invalid flow count", invalid_args},
	{"flows_missing_argument", {"-p", "1", "--flows"}, Out::usage_after_line, "invalid flow count", invalid_args,
	 "option '--flows' requires an argument"},
	{"report_empty_name", {"-p", "1", "--report", ""}, Out::usage_after_line, "invalid report file", invalid_args},
	{"report_missing_argument", {"-p", "1", "--report"}, Out::usage_only, "", invalid_args,
	 "option '--report' requires an argument"},
	/* A report file that cannot be made fails before any output. */
	{"report_in_a_missing_directory", {"-p", "1", "--report", "no/such/dir/r.json"}, Out::lines_only, "",
	 invalid_args, "Cannot create report file no/such/dir/r.json: No such file or directory\n"},
	{"report_is_a_directory", {"-p", "1", "--report", "."}, Out::lines_only, "", invalid_args,
	 "Cannot create report file .: Is a directory\n"},
	{"report_is_a_device", {"-p", "1", "--report", "/dev/null"}, Out::lines_only, "", invalid_args,
	 "Cannot create report file /dev/null: not a regular file\n"},
	/* Made, then given up: a later start-up failure takes the
	 * temporary file with it. */
	{"report_then_wrong_mask", {"--report", "r.json", "-p", "3"}, Out::lines_only, "MAC updating enabled\n",
	 wrong_mask},
};

void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, ExactOutputAndExitStatus)
{
	const Case &c = GetParam();
	rig::CardRunOptions opt;
	opt.app = c.app;
	opt.lcores = rig::lcores_on_cpus(0, 17);
	opt.timeout_s = 60;
	rig::CardRun r = rxfan_test::run_rxfan(opt);
	SCOPED_TRACE(rig::describe(r));

	ASSERT_TRUE(r.exited);
	EXPECT_EQ(r.exit_code, 1);
	std::string usage = rig::usage_text(rxfan_test::rxfan_path());
	switch (c.kind) {
	case Out::usage_after_line:
		EXPECT_EQ(r.out, c.text + "\n" + usage);
		break;
	case Out::usage_only:
		EXPECT_EQ(r.out, usage);
		break;
	case Out::lines_only:
		EXPECT_EQ(r.out, c.text);
		break;
	}
	/* rte_exit's message is the last thing on standard error. */
	EXPECT_THAT(r.err, ::testing::EndsWith(rig::rte_exit_text(c.cause)));
	if (!c.diagnostic.empty()) {
		EXPECT_NE(r.err.find(c.diagnostic), std::string::npos) << "no getopt diagnostic";
	}
	EXPECT_EQ(r.err.find("RXFAN: "), std::string::npos);
	std::vector<std::string> left;
	for (const auto &e : std::filesystem::directory_iterator(r.dir->path()))
		left.push_back(e.path().filename());
	EXPECT_THAT(left, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rejected, CommandLine, ::testing::ValuesIn(cases),
			 [](const auto &info) { return std::string(info.param.name); });

} // namespace
