/* The rxfan under test, as the build names it, and what is read from its
 * runs. */
#include "rxfan_runner.h"

namespace rxfan_test {

std::string rxfan_path()
{
	return RIG_RXFAN_BIN;
}

rig::CardRun run_rxfan(rig::CardRunOptions opt)
{
	if (opt.program.empty())
		opt.program = rxfan_path();
	return rig::run_on_card(opt);
}

std::string dump_log(const rig::CardRun &run, unsigned queue)
{
	return rig::read_file(run.dir->file("dump_log_" + std::to_string(queue)));
}

size_t user_bar_accesses(const std::string &trace, char op)
{
	return rig::count(trace, std::string(1, op) + " " + std::to_string(rig::user_bar) + " ");
}

} // namespace rxfan_test
