/* Files and lines, as the tests read and write them. */
#ifndef RIG_TEXT_H
#define RIG_TEXT_H

#include <cstddef>
#include <string>
#include <vector>

namespace rig {

/* The whole file; "" when it cannot be read. */
std::string read_file(const std::string &path);
/* Creates or truncates path with exactly these bytes; throws when it cannot. */
void write_file(const std::string &path, const std::string &contents);
/* Lines without their line ends; a last line without one is kept. */
std::vector<std::string> split_lines(const std::string &text);
/* Non-overlapping occurrences of what in text. */
size_t count(const std::string &text, const std::string &what);

} // namespace rig

#endif
