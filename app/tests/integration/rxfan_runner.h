/* The rxfan binary tests' side of the support library: the binaries under
 * test, a run of rxfan on the card stand-in in a directory of its own, and
 * the count of the card's register accesses in its trace file. */
#ifndef RXFAN_RUNNER_H
#define RXFAN_RUNNER_H

#include <cstddef>
#include <string>

#include "rig/card_run.h"
#include "rig/facts.h"
#include "rig/process.h"
#include "rig/rxfan_output.h"
#include "rig/text.h"

namespace rig {

std::string rxfan_path();
std::string rsscheck_path(); /* empty when rsscheck is not built */

/* run_on_card, with the rxfan under test when opt names no program. */
CardRun run_rxfan(CardRunOptions opt);

/* The text of dump_log_<queue> in the run's directory; "" when there is none. */
std::string dump_log(const CardRun &run, unsigned queue);

/* Accesses of kind op ('W' or 'R') to the user BAR in the text of the card's
 * trace file (CARDSIM_TRACE). */
size_t user_bar_accesses(const std::string &trace, char op);

} // namespace rig

#endif
