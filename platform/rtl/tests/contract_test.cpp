/* The port contract check (check_contract.cmake), run as the build runs it:
 * engines that meet the contract pass; one that breaks it fails with
 * Verilator's own message and then our one line naming the contract; one
 * that Verilator rejects on its own fails with a line that says so instead.
 * Last, a configure of the tree with such an engine in RIG_RSS_RTL fails the
 * same way. */
#include <gtest/gtest.h>

#include <unistd.h>

#include "rig/process.h"
#include "rig/temp_dir.h"
#include "rig/text.h"

namespace {

const std::string rtl_dir = RTL_SOURCE_DIR;
const std::string fixtures = RTL_SOURCE_DIR "/fixtures";
const std::string contract_line = "does not meet the RSS engine port contract (inputs clk, rst, "
				  "key[127:0], hash_len_bits[31:0], in_valid, in_tuple[95:0], "
				  "outputs in_ready, out_valid, out_hash[31:0], out_queue[3:0]; "
				  "see docs/rtl-engine.md)";

struct contract_case {
	std::string file, top;
	std::string verilator_says; /* "" for an engine that passes */
	std::string our_line;
};

const contract_case cases[] = {
	{rtl_dir + "/rss_engine.sv", "rss_engine", "", ""},
	{fixtures + "/test_engines.sv", "pipelined_engine", "", ""},
	{fixtures + "/test_engines.sv", "misbehaving_engine", "", ""},
	{fixtures + "/wrong_ports.sv", "missing_in_ready", "%Error-PINNOTFOUND",
	 "module missing_in_ready in " + fixtures + "/wrong_ports.sv " + contract_line},
	{fixtures + "/wrong_ports.sv", "narrow_key", "%Warning-WIDTH",
	 "module narrow_key in " + fixtures + "/wrong_ports.sv " + contract_line},
	{fixtures + "/wrong_ports.sv", "extra_port", "%Warning-PINMISSING",
	 "module extra_port in " + fixtures + "/wrong_ports.sv " + contract_line},
	{fixtures + "/wrong_ports.sv", "ready_as_input", "%Warning-UNDRIVEN",
	 "module ready_as_input in " + fixtures + "/wrong_ports.sv " + contract_line},
	{fixtures + "/syntax_error.sv", "syntax_error", "syntax error",
	 "Verilator rejects module syntax_error in " + fixtures +
		 "/syntax_error.sv on its own, before its ports are checked"},
	{rtl_dir + "/rss_engine.sv", "no_such_module", "no_such_module",
	 "Verilator rejects module no_such_module in " + rtl_dir + "/rss_engine.sv on its own"},
	{fixtures + "/none.sv", "none", "", "no such file: " + fixtures + "/none.sv"},
	{rtl_dir + "/rss_engine.sv", "rss_engine;x", "",
	 "top module name \"rss_engine;x\" is not a Verilog identifier"},
};

/* The line of ours, whole on one line of the output, after Verilator's. */
void expect_failure(const rig::Result &r, const contract_case &c)
{
	EXPECT_TRUE(r.exited && r.exit_code != 0) << rig::describe(r);
	size_t ours = std::string::npos;
	for (const std::string &line : rig::split_lines(r.err))
		if (line.find(" RSS engine RTL: " + c.our_line) != std::string::npos)
			ours = r.err.find(line);
	ASSERT_NE(ours, std::string::npos) << c.top << ": no line \"" << c.our_line << "\" in\n"
					   << r.err;
	if (!c.verilator_says.empty()) {
		size_t verilator = r.err.find(c.verilator_says);
		EXPECT_LT(verilator, ours) << c.top << ": Verilator's message first\n" << r.err;
	}
}

TEST(RtlContract, PassesEnginesWithItsPortsAndNamesTheContractForOthers)
{
	for (const contract_case &c : cases) {
		rig::TempDir work("rtl-contract");
		rig::Result r = rig::run({.argv = {CMAKE_COMMAND, "-DRSS_VERILATOR=" VERILATOR_BIN,
						   "-DRSS_TOP=" + c.top, "-DRSS_SOURCES=" + c.file,
						   "-DRSS_SHELL=" + rtl_dir + "/rss_engine_shell.sv",
						   "-DRSS_WORK_DIR=" + work.path(),
						   "-DRSS_STAMP=" + work.file("stamp"), "-P",
						   rtl_dir + "/check_contract.cmake"},
					  .timeout_s = 60});
		if (c.our_line.empty()) {
			EXPECT_TRUE(r.exited && r.exit_code == 0) << c.top << ": " << rig::describe(r);
			EXPECT_EQ(access(work.file("stamp").c_str(), F_OK), 0)
				<< c.top << ": the build's stamp";
		} else {
			expect_failure(r, c);
			EXPECT_NE(access(work.file("stamp").c_str(), F_OK), 0) << c.top;
		}
	}
}

/* RIG_RSS_RTL and RIG_RSS_TOP reach the check before anything is Verilated:
 * the configure fails, and no build files are written. */
TEST(RtlContract, FailsTheConfigureOfATreeWhoseEngineBreaksIt)
{
	const contract_case &c = cases[4]; /* narrow_key */
	rig::TempDir build("rtl-configure");
	rig::Result r = rig::run({.argv = {CMAKE_COMMAND, "-S", RIG_SOURCE_DIR, "-B", build.path(),
					   "-DRIG_PARTS=platform", "-DCMAKE_C_COMPILER=" RIG_C_COMPILER,
					   "-DCMAKE_CXX_COMPILER=" RIG_CXX_COMPILER,
					   "-DRIG_RSS_RTL=" + c.file, "-DRIG_RSS_TOP=" + c.top},
				  .timeout_s = 120});
	expect_failure(r, c);
	EXPECT_NE(r.out.find("Configuring incomplete"), std::string::npos) << rig::describe(r);
}

} // namespace
