/* The exit probe (exit_probe.cpp) run as a process of its own, in a
 * directory of the test's, with the card's settings of the test's choosing. */
#ifndef CARDSIM_TEST_PROBE_H
#define CARDSIM_TEST_PROBE_H

#include <string>
#include <utility>
#include <vector>

#include "rig/process.h"

namespace cardsim_test {

using env_list = std::vector<std::pair<std::string, std::string>>;

inline rig::Command probe(const std::string &cwd, const std::string &mode, unsigned frames,
			  const env_list &env)
{
	rig::Command c;
	c.argv = {CARDSIM_EXIT_PROBE, mode, std::to_string(frames)};
	c.cwd = cwd;
	c.env = env;
	c.timeout_s = 60;
	return c;
}

} // namespace cardsim_test

#endif
