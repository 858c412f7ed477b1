/* rxfan --print-flows: the flow plan that a run under the same --flows,
 * --key and --hash-len would send, printed without a card and before the
 * EAL starts, so that a tool asks rxfan for it rather than work it out. */
#ifndef RXFAN_PRINT_FLOWS_H
#define RXFAN_PRINT_FLOWS_H

#include "args.h"

/* The row's parser: --print-flows takes no value and sets nothing that a
 * run reads, since a run that names it ends before the EAL. */
int rxfan_print_flows_option(const struct rxfan_option &row, const char *text,
			     struct rxfan_config &cfg);

/* Before rte_eal_init: with --print-flows among the options after "--",
 * parses them as a run would, prints the plan as one JSON object on
 * standard output and exits with status 0 (1 for a refused option, after
 * its lines and the usage text). Without it, returns and changes nothing. */
void rxfan_print_flows_early(int argc, char **argv);

#endif
