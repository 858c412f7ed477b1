/* The EAL start-up of the in-process tests, seen from outside a process
 * that uses it: its lcores float over the CPUs the process may use and no
 * others (a run under taskset stays on its CPUs), and the runtime
 * directory of its file prefix goes with the process. */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rig/process.h"
#include "rig/text.h"

namespace {

/* What the probe printed, "name: value" a line: "allowed", "lcore N" and
 * "runtime". */
std::map<std::string, std::string> probe_lines(const std::string &out)
{
	std::map<std::string, std::string> lines;
	for (const std::string &line : rig::split_lines(out)) {
		const size_t colon = line.find(": ");
		if (colon != std::string::npos)
			lines[line.substr(0, colon)] = line.substr(colon + 2);
	}
	return lines;
}

rig::Result run_probe(const std::vector<std::string> &args = {})
{
	rig::Command c;
	c.argv = {RIG_EAL_PROBE};
	c.argv.insert(c.argv.end(), args.begin(), args.end());
	c.timeout_s = 60;
	return rig::run(c);
}

TEST(EalStartUp, LcoresFloatOverTheCpusOfTheProcessAndNoOthers)
{
	const struct {
		const char *name;
		std::vector<std::string> args;
	} cases[] = {
		{"every CPU the test may use", {}},
		{"one CPU, as under taskset", {"one-cpu"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const rig::Result r = run_probe(c.args);
		ASSERT_EQ(r.exit_code, 0) << rig::describe(r);
		std::map<std::string, std::string> lines = probe_lines(r.out);
		const std::string allowed = lines["allowed"];
		ASSERT_FALSE(allowed.empty()) << r.out;
		if (!c.args.empty()) {
			EXPECT_EQ(allowed.find(','), std::string::npos) << allowed;
		}
		/* The default start-up: lcores 0 to 3. */
		for (unsigned lcore = 0; lcore <= 3; lcore++)
			EXPECT_EQ(lines["lcore " + std::to_string(lcore)], allowed) << r.out;
		EXPECT_EQ(lines.count("lcore 4"), 0u) << r.out;
	}
}

TEST(EalStartUp, RuntimeDirectoryGoesWithTheProcess)
{
	const rig::Result r = run_probe();
	ASSERT_EQ(r.exit_code, 0) << "the directory must exist while the EAL runs\n"
				  << rig::describe(r);
	const std::string dir = probe_lines(r.out)["runtime"];
	ASSERT_FALSE(dir.empty()) << r.out;
	EXPECT_FALSE(std::filesystem::exists(dir)) << dir;
}

} // namespace
