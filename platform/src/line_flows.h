/* The line side's flows as a file beside the dump logs, so that whoever
 * judges the logs knows each line-side tuple for one the card injected. */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace cardsim {

/* The file's name in the dump directory. */
inline constexpr char line_flows_name[] = "line_flows";

/* Writes dir/line_flows as a new file: one record per flow, its forward
 * tuple as the dump logs write a record (24 lowercase hexadecimal digits,
 * a line feed), in the order the line side sends them; each flow's reverse
 * is sent too and is not listed. Returns 0, or a negative errno value
 * after a line in DPDK's log. */
int line_flows_write(const std::string &dir, const std::vector<std::array<uint32_t, 3>> &flows);

} // namespace cardsim
