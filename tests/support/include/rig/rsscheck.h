/* rsscheck as the tests run it, on a directory of dump logs. Which build
 * of it (the plain one or a sanitizer variant) is fixed where the test
 * executable is made: rig_runs_rsscheck in CMake compiles these functions
 * into it. */
#ifndef RIG_RSSCHECK_H
#define RIG_RSSCHECK_H

#include <string>
#include <vector>

#include "rig/process.h"

namespace rig {

/* The rsscheck binary; "" when the checker is not built. */
std::string rsscheck_path();

/* rsscheck with these arguments in dir, killed after 60 s, for a test that
 * sets more of the command. */
Command rsscheck_command(const std::string &dir, const std::vector<std::string> &args = {});

/* rsscheck run to its end in dir. */
Result run_rsscheck(const std::string &dir, const std::vector<std::string> &args = {});

} // namespace rig

#endif
