/* The programmed key and the test flows with their queues, as JSON in the
 * shape the report gives them (flows_json.cpp); rxfan --print-flows prints
 * the same. */
#ifndef RXFAN_FLOWS_JSON_H
#define RXFAN_FLOWS_JSON_H

#include <stdint.h>

#include <nlohmann/json.hpp>

/* The four words, each as eight lowercase hexadecimal digits. */
nlohmann::ordered_json rxfan_key_json(const uint32_t key[4]);
/* rxfan_flow_table: each flow's tuple words, queue and reverse queue. */
nlohmann::ordered_json rxfan_flows_json(void);

#endif
