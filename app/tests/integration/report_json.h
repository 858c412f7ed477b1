/* Reading rxfan's report in the binary's tests: the file a run wrote, its
 * layout as scripts read it, its hexadecimal words, and the stop condition
 * of a run that must reach given queues. */
#ifndef RXFAN_REPORT_JSON_H
#define RXFAN_REPORT_JSON_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "rxfan_runner.h"

namespace report_json {

using nlohmann::ordered_json;

/* The name every run gives --report, in its own directory. */
extern const char report_name[];

/* The report of the run; a discarded value when it is not JSON, null when
 * there is none. */
ordered_json read_report(const rig::CardRun &r);

std::vector<std::string> keys_of(const ordered_json &j);
/* The sum of an array of counts: the 16 queues' say. */
uint64_t sum(const ordered_json &counts);
bool is_hex_word(const ordered_json &w);
uint32_t word_of(const ordered_json &w);

/* Keys in their order, and the type of every field. */
void expect_report_layout(const ordered_json &r);
void expect_verify_layout(const ordered_json &v);
void expect_pacing_layout(const ordered_json &r);

/* Stops once a screen shows at least n frames received on each of queues. */
rig::StopWhen received_on(std::vector<unsigned> queues, uint64_t n);
std::vector<unsigned> all_queues();

} // namespace report_json

#endif
