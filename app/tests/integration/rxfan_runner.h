/* What the rxfan binary tests add to the support library: the rxfan under
 * test, a run of it on the card stand-in in a directory of its own, its
 * dump logs, and the count of the card's register accesses in its trace
 * file. rsscheck comes from the support library (rig/rsscheck.h). */
#ifndef RXFAN_RUNNER_H
#define RXFAN_RUNNER_H

#include <cstddef>
#include <string>

#include "rig/card_run.h"
#include "rig/facts.h"
#include "rig/process.h"
#include "rig/rsscheck.h"
#include "rig/rxfan_output.h"
#include "rig/text.h"

namespace rxfan_test {

std::string rxfan_path();

/* run_on_card, with the rxfan under test when opt names no program. */
rig::CardRun run_rxfan(rig::CardRunOptions opt);

/* The text of dump_log_<queue> in the run's directory; "" when there is none. */
std::string dump_log(const rig::CardRun &run, unsigned queue);

/* Accesses of kind op ('W' or 'R') to the user BAR in the text of the card's
 * trace file (CARDSIM_TRACE). */
size_t user_bar_accesses(const std::string &trace, char op);

} // namespace rxfan_test

#endif
