/* rsscheck run on a test's dump directory, when the build has it. */
#ifndef CARDSIM_TEST_RSSCHECK_RUN_H
#define CARDSIM_TEST_RSSCHECK_RUN_H

#include <string>

#include "rig/process.h"

#ifdef RSSCHECK_PATH
namespace cardsim_test {

inline rig::Result rsscheck(const std::string &dir)
{
	rig::Command c;
	c.argv = {RSSCHECK_PATH};
	c.cwd = dir;
	c.timeout_s = 60;
	return rig::run(c);
}

} // namespace cardsim_test
#endif

#endif
