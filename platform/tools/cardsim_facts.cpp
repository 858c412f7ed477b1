/* Prints the rig's fixed facts as one JSON document on standard output, each
 * from the table or constant of the part that owns it:
 *   - the card's contract (contract/): its queues, its register block and the
 *     19 writes of rxfan's default programming, the dump-log record, the key
 *     grammar and the hash lengths;
 *   - the card stand-in's tables: its faults and settings, its queues and
 *     record size, and whether it was built with the RTL engine that
 *     CARDSIM_ENGINE=rtl runs (at the top level, as before the other
 *     sections);
 *   - rxfan's defaults and limits: its key and hash length, its test flow,
 *     its ring room, its frame shapes and sizes and the ranges of its
 *     options.
 * The rig keeps a copy of these for its command line and its verdict; its
 * tests compare that copy with what this prints, so the tables here stay the
 * one truth. Nothing here starts the EAL or touches a card. */
#include <cstdio>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "accel.h"
#include "args.h"
#include "card.h"
#include "cardsim.h"
#include "contract/card.h"
#include "contract/key.h"
#include "contract/record.h"
#include "flows.h"
#include "frame_mix.h"
#include "idle.h"
#include "ports.h"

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

static ordered_json contract(const rxfan_config &defaults)
{
	contract_reg_write w[CONTRACT_NB_PROGRAM_WRITES];
	contract_program_writes(defaults.key, defaults.hash_len_bits, w);
	ordered_json program = ordered_json::array();
	for (const contract_reg_write &one : w)
		program.push_back({{"offset", one.offset}, {"value", one.value}});
	return {{"queues", CONTRACT_NB_QUEUES},
		{"counter_bits", CONTRACT_COUNTER_BITS},
		{"registers",
		 {{"h2c_packet", CONTRACT_REG_H2C_PACKET},
		  {"h2c_error", CONTRACT_REG_H2C_ERROR},
		  {"c2h_packet", CONTRACT_REG_C2H_PACKET},
		  {"c2h_error", CONTRACT_REG_C2H_ERROR},
		  {"control", CONTRACT_REG_CONTROL},
		  {"hash_len", CONTRACT_REG_HASH_LEN},
		  {"key", CONTRACT_REG_KEY},
		  {"fixed", CONTRACT_REG_FIXED},
		  {"zero", CONTRACT_REG_ZERO},
		  {"block_end", CONTRACT_REG_BLOCK_END}}},
		{"fixed_words", {CONTRACT_FIXED_WORD_0, CONTRACT_FIXED_WORD_1}},
		{"zero_words", CONTRACT_NB_ZERO_REGS},
		{"program", program},
		{"record_size", CONTRACT_RECORD_SIZE},
		{"record_digits", CONTRACT_RECORD_DIGIT_CHARS},
		{"key_words", CONTRACT_KEY_WORDS},
		{"key_word_digits", CONTRACT_KEY_WORD_DIGITS},
		{"symmetric_key_word", CONTRACT_SYMMETRIC_KEY_WORD},
		{"hash_lengths", {CONTRACT_HASH_LEN_PORTS, CONTRACT_HASH_LEN_ADDRS}}};
}

static const rxfan_option &option(const std::string &name)
{
	for (size_t i = 0; i < rxfan_nb_options; i++)
		if (name == rxfan_options[i].name)
			return rxfan_options[i];
	fprintf(stderr, "cardsim_facts: rxfan has no option %s\n", name.c_str());
	exit(1);
}

static ordered_json rxfan(const rxfan_config &defaults)
{
	/* Without --flows every frame carries the test flow. */
	rxfan_cfg = defaults;
	uint32_t flow[3];
	rxfan_frame_tuple(0, flow);
	ordered_json shapes = ordered_json::array(), idle = ordered_json::array();
	for (const char *name : rxfan_shape_names)
		shapes.push_back(name);
	for (const char *name : rxfan_idle_mode_names)
		idle.push_back(name);
	return {{"default_key", defaults.key},
		{"default_hash_len", defaults.hash_len_bits},
		{"test_flow", flow},
		{"test_flow_queue", rxfan_flow_queue(flow)},
		/* The descriptors asked for per ring, before the port adjusts
		 * them. */
		{"ring_room", nb_rxd},
		{"tx_ring_room", nb_txd},
		{"frame_len", defaults.sizes[0]},
		{"frame_shapes", shapes},
		{"frame_sizes", {option("sizes").min, option("sizes").max}},
		{"most_sizes", RXFAN_MAX_SIZES},
		{"most_flows", option("flows").max},
		{"most_window", option("window").max},
		{"most_rate_pps", option("rate").max},
		{"idle_modes", idle},
		{"capture_max_default", defaults.capture_max},
		{"link_mbps_default", RXFAN_LINE_MBPS_DEFAULT},
		{"wire_overhead_bytes", RXFAN_WIRE_OVERHEAD_BYTES}};
}

int main()
{
	const rxfan_config defaults{};
	ordered_json doc = {{"queues", cardsim::n_queues},
			    {"record_size", cardsim::record_size},
			    {"faults", faults()},
			    {"settings", settings()},
			    {"rtl_engine", cardsim_rtl_engine_built() != 0},
			    {"contract", contract(defaults)},
			    {"rxfan", rxfan(defaults)}};
	std::string text = doc.dump(1) + "\n";
	/* A full pipe or a closed one must not pass for a short table. */
	if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0) {
		perror("cardsim_facts: cannot write to standard output");
		return 1;
	}
	return 0;
}
