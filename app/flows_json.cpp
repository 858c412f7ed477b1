/* The key and the test flows as JSON, for the report and for
 * --print-flows, so that the plan rxfan prints is the report's to the
 * byte of each field. */
#include <stdio.h>

#include <string>

#include "flows.h"
#include "flows_json.h"

using nlohmann::ordered_json;

static std::string hex_word(uint32_t w)
{
	char buf[9];

	snprintf(buf, sizeof(buf), "%08x", w);
	return buf;
}

ordered_json rxfan_key_json(const uint32_t key[4])
{
	ordered_json words = ordered_json::array();

	for (unsigned int w = 0; w < 4; w++)
		words.push_back(hex_word(key[w]));
	return words;
}

ordered_json rxfan_flows_json(void)
{
	ordered_json flows = ordered_json::array();

	for (uint32_t i = 0; i < rxfan_flow_table_len; i++) {
		const struct rxfan_flow *f = &rxfan_flow_table[i];
		ordered_json tuple = ordered_json::array();

		for (unsigned int w = 0; w < 3; w++)
			tuple.push_back(hex_word(f->tuple[w]));
		flows.push_back({{"tuple", tuple},
				 {"queue", f->queue},
				 {"reverse_queue", f->reverse_queue}});
	}
	return flows;
}
