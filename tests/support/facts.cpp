/* The published vectors, read from the copy committed beside the tests. */
#include "rig/facts.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "rig/text.h"

namespace rig {

std::string record_of(uint32_t w0, uint32_t w1, uint32_t w2)
{
	// 24 digits, the line end and the terminating null take 26 bytes.
	char buf[32];
	snprintf(buf, sizeof buf, "%08x%08x%08x\n", w0, w1, w2);
	return buf;
}

static const std::string vectors_path = RIG_TEST_DATA_DIR "/toeplitz-ipv4.tsv";

static std::string vectors_text()
{
	std::string text = read_file(vectors_path);
	// Empty text counts as a failed read, so both readers of the file throw instead of finding
	// nothing.
	if (text.empty())
		throw std::runtime_error("cannot read " + vectors_path);
	return text;
}

static uint32_t address(const std::string &dotted, const std::string &line)
{
	in_addr a;
	if (inet_pton(AF_INET, dotted.c_str(), &a) != 1)
		throw std::runtime_error(vectors_path + ": bad address in: " + line);
	return ntohl(a.s_addr);
}

std::vector<published_vector> published_vectors()
{
	std::vector<published_vector> rows;
	for (const std::string &line : split_lines(vectors_text())) {
		if (line.empty() || line[0] == '#')
			continue;
		std::istringstream in(line);
		std::string src, dst, h1, h2;
		unsigned sport = 0, dport = 0;
		// The ports are read wider than 16 bits and checked before the casts below, which would
		// turn 70000 into 4464. Text after the sixth field is ignored.
		if (!(in >> src >> dst >> sport >> dport >> h1 >> h2) || sport > 0xFFFF ||
		    dport > 0xFFFF)
			throw std::runtime_error(vectors_path + ": malformed row: " + line);
		// The hashes are hexadecimal; std::stoul throws an exception of its own when a field does
		// not start with a number.
		rows.push_back({address(src, line), address(dst, line), (uint16_t)sport,
				(uint16_t)dport, (uint32_t)std::stoul(h1, nullptr, 16),
				(uint32_t)std::stoul(h2, nullptr, 16)});
	}
	if (rows.empty())
		throw std::runtime_error(vectors_path + ": no vectors");
	return rows;
}

std::array<uint8_t, 40> published_key()
{
	static const std::string tag = "# Key, 40 bytes: ";
	for (const std::string &line : split_lines(vectors_text())) {
		if (line.compare(0, tag.size(), tag) != 0)
			continue;
		std::string hex = line.substr(tag.size());
		// Two digits a byte. A key line of another length ends the search and reaches the throw
		// below, even if a good one follows.
		if (hex.size() != 80)
			break;
		std::array<uint8_t, 40> key;
		// Byte 0 comes from digits 0 and 1, byte 39 from digits 78 and 79.
		for (size_t i = 0; i < key.size(); i++)
			key[i] = (uint8_t)std::stoul(hex.substr(2 * i, 2), nullptr, 16);
		return key;
	}
	throw std::runtime_error(vectors_path + ": no 40-byte key line");
}

} // namespace rig
