/* The report's "verify" object: each count as 16 numbers, one per queue, the
 * first failing frame of each queue, null where none failed, and each count
 * of all queues by shape. */
#include <stdio.h>

#include <string>

#include "verify.h"

using nlohmann::ordered_json;

// Pads to eight digits, so 0x1f becomes "0000001f"; the ninth byte of the buffer holds the
// terminator.
static std::string hex_word(uint32_t w)
{
	char buf[9];

	snprintf(buf, sizeof(buf), "%08x", w);
	return buf;
}

// Returns JSON null for a queue without a failure, so that the caller's array keeps one entry per
// queue and the position gives the queue number. A hash the device did not report is null too,
// which keeps it distinct from a reported hash of zero, "00000000".
static ordered_json failure_json(const struct rxfan_verify_failure *f)
{
	if (f->kind == RXFAN_FAIL_NONE)
		return ordered_json();
	ordered_json j = {
		{"kind", rxfan_verify_kind_name(f->kind)},
		{"tuple", {hex_word(f->tuple[0]), hex_word(f->tuple[1]), hex_word(f->tuple[2])}},
		{"queue", f->queue},
		{"hash", hex_word(f->hash)},
		{"reverse_hash", hex_word(f->reverse_hash)},
		{"reported_hash", f->reported ? ordered_json(hex_word(f->reported_hash)) : ordered_json()},
		{"expected_queues", {f->expected_queue, f->expected_reverse_queue}}};
	// The other kinds leave both keys out altogether instead of writing them as null.
	if (f->kind == RXFAN_FAIL_DUPLICATE || f->kind == RXFAN_FAIL_OUT_OF_ORDER) {
		j["index"] = f->index;
		j["expected_index"] = f->expected_index;
	}
	return j;
}

// Reads the counters and failures without synchronisation, so the receive roles must have ended.
// Keys appear in the order they are inserted here.
ordered_json rxfan_verify_report(void)
{
	ordered_json v = ordered_json::object();
	ordered_json failures = ordered_json::array();

	for (unsigned int k = 0; k < RXFAN_VERIFY_NB_COUNTS; k++) {
		ordered_json per_queue = ordered_json::array();

		for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
			per_queue.push_back(rxfan_verify_counts[q].n[k]);
		v[rxfan_verify_count_names[k]] = per_queue;
	}
	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		failures.push_back(failure_json(&rxfan_verify_first_failure[q]));
	v["first_failures"] = failures;
	ordered_json shapes = ordered_json::object();
	for (unsigned int s = 0; s < RXFAN_NB_SHAPES; s++) {
		ordered_json counts = ordered_json::object();

		// Sums over the queues: 3 on queue 0 and 2 on queue 5 give 5.
		for (unsigned int k = 0; k < RXFAN_VERIFY_NB_COUNTS; k++) {
			uint64_t sum = 0;

			for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
				sum += rxfan_verify_shape_counts[q][s].n[k];
			counts[rxfan_verify_count_names[k]] = sum;
		}
		shapes[rxfan_shape_names[s]] = counts;
	}
	v["shapes"] = shapes;
	return v;
}
