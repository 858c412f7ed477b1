/* Prints the card stand-in's fixed facts as one JSON document on standard
 * output: its faults and its settings as its own tables hold them, its
 * number of c2h queues, the size of a dump-log record, and whether it was
 * built with the RTL engine that CARDSIM_ENGINE=rtl runs. The rig keeps a
 * copy of these for its command line and its verdict; its tests compare
 * that copy with what this prints, so the tables here stay the one truth. */
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "card.h"
#include "cardsim.h"

using nlohmann::ordered_json;

static ordered_json faults()
{
	ordered_json rows = ordered_json::array();
	cardsim_fault f;
	for (size_t i = 0; cardsim_fault_get(i, &f) == 0; i++)
		rows.push_back({{"name", f.name},
				{"arg", f.arg != nullptr ? ordered_json(f.arg) : ordered_json()},
				{"min", f.min},
				{"max", f.max}});
	return rows;
}

static ordered_json settings()
{
	ordered_json rows = ordered_json::array();
	cardsim_setting s;
	for (size_t i = 0; cardsim_setting_get(i, &s) == 0; i++)
		rows.push_back({{"name", s.name}, {"form", s.form}, {"min", s.min}, {"max", s.max}});
	return rows;
}

int main()
{
	ordered_json doc = {{"queues", cardsim::n_queues},
			    {"record_size", cardsim::record_size},
			    {"faults", faults()},
			    {"settings", settings()},
			    {"rtl_engine", cardsim_rtl_engine_built() != 0}};
	std::string text = doc.dump(1) + "\n";
	/* A full pipe or a closed one must not pass for a short table. */
	if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
		perror("cardsim_facts: cannot write to standard output");
		return 1;
	}
	return 0;
}
