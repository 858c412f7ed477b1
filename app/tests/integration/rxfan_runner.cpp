/* The binaries under test, as the build names them. */
#include "rxfan_runner.h"

namespace rig {

std::string rxfan_path()
{
	return RIG_RXFAN_BIN;
}

std::string rsscheck_path()
{
#ifdef RIG_RSSCHECK_BIN
	return RIG_RSSCHECK_BIN;
#else
	return "";
#endif
}

RunResult run(const RunOptions &opt)
{
	RunOptions o = opt;
	if (o.program.empty())
		o.program = rxfan_path();
	return run_on_card(o);
}

} // namespace rig
