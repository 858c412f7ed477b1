/* The rxfan binary tests' side of the support library: the binaries under
 * test, and a run of rxfan on the card stand-in in a directory of its own. */
#ifndef RXFAN_RUNNER_H
#define RXFAN_RUNNER_H

#include <string>

#include "rig/card_run.h"
#include "rig/process.h"
#include "rig/rxfan_output.h"
#include "rig/text.h"

namespace rig {

std::string rxfan_path();
std::string rsscheck_path(); /* empty when rsscheck is not built */

using RunOptions = CardRunOptions;
using RunResult = CardRun;

/* run_on_card, with the rxfan under test when no program is named. */
RunResult run(const RunOptions &opt);

} // namespace rig

#endif
