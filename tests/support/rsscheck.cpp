/* The rsscheck build of the executable this is compiled into, named by
 * RIG_RSSCHECK_BIN. */
#include "rig/rsscheck.h"

namespace rig {

std::string rsscheck_path()
{
#ifdef RIG_RSSCHECK_BIN
	return RIG_RSSCHECK_BIN;
#else
	return "";
#endif
}

Command rsscheck_command(const std::string &dir, const std::vector<std::string> &args)
{
	Command cmd;
	cmd.argv.push_back(rsscheck_path());
	cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
	cmd.cwd = dir;
	cmd.timeout_s = 60;
	return cmd;
}

Result run_rsscheck(const std::string &dir, const std::vector<std::string> &args)
{
	return run(rsscheck_command(dir, args));
}

} // namespace rig
