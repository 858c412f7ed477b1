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

CardRun run_rxfan(CardRunOptions opt)
{
	if (opt.program.empty())
		opt.program = rxfan_path();
	return run_on_card(opt);
}

std::string dump_log(const CardRun &run, unsigned queue)
{
	return read_file(run.dir->file("dump_log_" + std::to_string(queue)));
}

size_t user_bar_accesses(const std::string &trace, char op)
{
	return count(trace, std::string(1, op) + " " + std::to_string(user_bar) + " ");
}

} // namespace rig
