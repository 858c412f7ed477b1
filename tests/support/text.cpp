/* Files and lines. */
#include "rig/text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace rig {

// Reads and writes whole files as raw bytes and splits or searches text held in memory.
std::string read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

void write_file(const std::string &path, const std::string &contents)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out << contents;
	// Closing flushes the buffer, so a failed write shows in the check below.
	out.close();
	if (!out)
		throw std::runtime_error("cannot write " + path + ": " + strerror(errno));
}

std::vector<std::string> split_lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	// "a\n\nb" gives "a", "" and "b"; "a\n" gives one line, and empty text none.
	while (start < text.size()) {
		size_t nl = text.find('\n', start);
		if (nl == std::string::npos) {
			lines.push_back(text.substr(start));
			break;
		}
		lines.push_back(text.substr(start, nl - start));
		start = nl + 1;
	}
	return lines;
}

size_t count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	// The search resumes after each match, so "aa" is counted once in "aaa".
	for (size_t at = text.find(what); at != std::string::npos;
	     at = text.find(what, at + what.size()))
		n++;
	return n;
}

} // namespace rig
