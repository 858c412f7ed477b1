/* rxfan's command line, rejected cases: each run ends in start-up with exit
 * status 1; its standard output must be exactly the error line, the usage
 * text or the lines printed before the failure, standard error must carry
 * the rte_exit message, and the run's directory must be left empty. The
 * cases of each option's own values come from its row of rxfan's option
 * table. */
#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "args.h"
#include "refused_values.h"
#include "rig/rxfan_output.h"
#include "rxfan_runner.h"

namespace {

/* before_eal: the error line with the value, alone, and no EAL at all. */
enum class Out { usage_after_line, usage_only, lines_only, before_eal };

struct Case {
	std::string name;
	std::vector<std::string> app;
	Out kind;
	std::string text; /* error line, or the lines before the failure */
	std::string cause;
	std::string diagnostic = ""; /* getopt's or rxfan's own line on standard error */
};

const std::string invalid_args = "Invalid RXFAN arguments\n";
const std::string wrong_mask = "Invalid portmask; possible (0x1)\n";

/* The cases of no single option's value; each option's refused values and
 * its missing value come from its row of the option table. */
const Case fixed_cases[] = {
	/* Options after the bad one are not looked at. */
	{"first_error_only", {"-p", "0", "-q", "0", "-T", "-1"}, Out::usage_after_line, "invalid portmask", invalid_args},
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

/* The error lines of the options so far, as they must read; an option
 * added later brings its own in its row. */
const std::map<std::string, std::string> error_lines = {
	{"p", "invalid portmask"},
	{"q", "invalid queue number"},
	{"T", "invalid timer period"},
	{"flows", "invalid flow count"},
	{"report", "invalid report file"},
	{"key", "invalid key"},
	{"hash-len", "invalid hash length"},
};

bool is_short(const rxfan_option &row)
{
	return row.name[1] == '\0';
}

std::string option_word(const rxfan_option &row)
{
	return (is_short(row) ? "-" : "--") + std::string(row.name);
}

/* An option in a test name: --no-mac-updating as no_mac_updating. */
std::string name_of_option(const rxfan_option &row)
{
	std::string n = row.name;
	std::replace_if(n.begin(), n.end(), [](char c) { return !isalnum((unsigned char)c); }, '_');
	return n;
}

/* A value in a test name: letters and digits as they are, the rest spelt. */
std::string name_of_value(const std::string &value)
{
	if (value.empty())
		return "empty";
	std::string n;
	for (char c : value) {
		if (isalnum((unsigned char)c))
			n += c;
		else if (c == ' ')
			n += "blank";
		else if (c == '+')
			n += "plus";
		else if (c == '-')
			n += "minus";
		else {
			char hex[8];
			snprintf(hex, sizeof(hex), "x%02x", (unsigned char)c);
			n += hex;
		}
	}
	return n;
}

/* Per option, in a command line that is good but for it (-p 1 first,
 * unless -p is the option): each value its row refuses, and the option as
 * the last word, without its value; or, for an option that takes no value,
 * the option given one. */
std::vector<Case> table_cases()
{
	std::vector<Case> out;
	for (size_t i = 0; i < rxfan_nb_options; i++) {
		const rxfan_option &row = rxfan_options[i];
		std::vector<std::string> app;
		if (std::string(row.name) != "p")
			app = {"-p", "1"};
		if (row.form == nullptr) {
			/* A short option has no =VALUE form. */
			if (is_short(row))
				continue;
			app.push_back(option_word(row) + "=1");
			out.push_back({name_of_option(row) + "_with_a_value", app, Out::usage_only, "",
				       invalid_args, "option '" + option_word(row) + "' doesn't allow an argument"});
			continue;
		}
		app.push_back(option_word(row));
		const std::vector<std::string> bad = refused_values(row.name);
		for (const std::string &v : bad) {
			std::vector<std::string> with_value = app;
			with_value.push_back(v);
			if (row.before_eal)
				out.push_back({name_of_option(row) + "_" + name_of_value(v), with_value,
					       Out::before_eal, std::string(row.error) + ": " + v + "\n", ""});
			else
				out.push_back({name_of_option(row) + "_" + name_of_value(v), with_value,
					       Out::usage_after_line, row.error, invalid_args});
		}
		if (row.before_eal) {
			out.push_back({name_of_option(row) + "_missing_argument", app, Out::before_eal,
				       std::string(row.error) + ": \n", ""});
			std::vector<std::string> joined = app;
			joined.back() += "=" + bad.at(1);
			out.push_back({name_of_option(row) + "_joined_value", joined, Out::before_eal,
				       std::string(row.error) + ": " + bad.at(1) + "\n", ""});
			continue;
		}
		const std::string diagnostic =
			is_short(row) ? "option requires an argument -- '" + std::string(row.name) + "'"
				      : "option '" + option_word(row) + "' requires an argument";
		if (row.missing_is_bad)
			out.push_back({name_of_option(row) + "_missing_argument", app, Out::usage_after_line,
				       row.error, invalid_args, diagnostic});
		else
			out.push_back({name_of_option(row) + "_missing_argument", app, Out::usage_only, "",
				       invalid_args, diagnostic});
	}
	return out;
}

std::vector<Case> all_cases()
{
	std::vector<Case> all(std::begin(fixed_cases), std::end(fixed_cases));
	const std::vector<Case> from_table = table_cases();
	all.insert(all.end(), from_table.begin(), from_table.end());
	return all;
}

/* A row with a value and no refused values would test none of them. */
TEST(OptionTable, EveryOptionWithAValueHasValuesItRefuses)
{
	for (size_t i = 0; i < rxfan_nb_options; i++) {
		if (rxfan_options[i].form != nullptr) {
			EXPECT_FALSE(refused_values(rxfan_options[i].name).empty())
				<< rxfan_options[i].name;
		}
	}
}

TEST(OptionTable, ErrorLinesOfTheOptionsSoFar)
{
	for (const auto &[name, line] : error_lines) {
		const rxfan_option *found = nullptr;
		for (size_t i = 0; i < rxfan_nb_options; i++)
			if (name == rxfan_options[i].name)
				found = &rxfan_options[i];
		ASSERT_NE(found, nullptr) << "no row for option " << name;
		EXPECT_STREQ(found->error, line.c_str()) << name;
	}
}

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
	case Out::before_eal:
		EXPECT_EQ(r.out, c.text);
		EXPECT_EQ(r.err.find("EAL"), std::string::npos) << "the EAL started";
		return;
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

INSTANTIATE_TEST_SUITE_P(Rejected, CommandLine, ::testing::ValuesIn(all_cases()),
			 [](const auto &info) { return info.param.name; });

} // namespace
