/* rxfan --print-flows: the test flows of rxfan_pick_flows under the key and
 * hash length given, each with the queue its tuple selects and the queue
 * its reverse selects, as one JSON object in the shape of the report's
 * "flows", printed before the EAL starts: nothing is reserved, no card is
 * needed, and a tool that plans a run takes the flows from rxfan itself. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "config.h"
#include "flows.h"
#include "flows_json.h"
#include "print_flows.h"
#include "rxfan.h"

static const char print_flows_name[] = "--print-flows";

int rxfan_print_flows_option(const struct rxfan_option &, const char *, struct rxfan_config &)
{
	return 0;
}

/* One flow a line, for a reader of a long plan; the values are the
 * report's own. */
static void print_plan(void)
{
	const nlohmann::ordered_json flows = rxfan_flows_json();

	printf("{\"key\": %s, \"hash_len\": %u, \"flows\": [",
	       rxfan_key_json(rxfan_cfg.key).dump().c_str(), rxfan_cfg.hash_len_bits);
	for (size_t i = 0; i < flows.size(); i++)
		printf("%s\n %s", i ? "," : "", flows[i].dump().c_str());
	printf("\n]}\n");
}

void rxfan_print_flows_early(int argc, char **argv)
{
	int first = 1;
	bool asked = false;

	while (first < argc && strcmp(argv[first], "--") != 0)
		first++;
	for (int i = first + 1; i < argc && !asked; i++)
		asked = strcmp(argv[i], print_flows_name) == 0;
	if (!asked)
		return;
	/* The options after "--", behind the program's name, as the EAL
	 * hands them to parse_app_args in a run. */
	std::vector<char *> app{argv[0]};
	for (int i = first + 1; i < argc; i++)
		app.push_back(argv[i]);
	app.push_back(nullptr);
	if (parse_app_args((int)app.size() - 1, app.data()) < 0) {
		printf("Invalid RXFAN arguments\n");
		exit(EXIT_FAILURE);
	}
	rxfan_pick_flows();
	print_plan();
	exit(fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}
