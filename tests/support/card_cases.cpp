/* The shared tables of the card's text forms, read from tests/data. */
#include "rig/card_cases.h"

#include <stdexcept>

#include "rig/text.h"

namespace rig {

/* The rows of path as tab-separated columns, comments and blank lines
 * left out; throws when a row has not exactly n columns. */
static std::vector<std::vector<std::string>> rows_of(const std::string &path, size_t n)
{
	const std::string text = read_file(path);
	// An empty text counts as unreadable, so a file of no bytes throws here too.
	if (text.empty())
		throw std::runtime_error("cannot read " + path);
	std::vector<std::vector<std::string>> rows;
	for (const std::string &line : split_lines(text)) {
		if (line.empty() || line[0] == '#')
			continue;
		std::vector<std::string> cols;
		size_t at = 0;
		for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
			cols.push_back(line.substr(at, tab - at));
		// What follows the last tab is a column even when empty: "a\tb\t" gives three columns, the
		// last one "".
		cols.push_back(line.substr(at));
		if (cols.size() != n)
			throw std::runtime_error(path + ": not " + std::to_string(n) +
						 " columns: " + line);
		rows.push_back(cols);
	}
	return rows;
}

/* Comma-separated words of eight hexadecimal digits. */
template <size_t N>
static std::array<uint32_t, N> words_of(const std::string &text, const std::string &path)
{
	std::array<uint32_t, N> words{};
	// N words of eight digits and N - 1 commas: 35 characters for four words, 26 for three. Word w
	// then starts at 9 * w, which keeps every substr below in range.
	if (text.size() != 9 * N - 1)
		throw std::runtime_error(path + ": not " + std::to_string(N) + " words: " + text);
	for (size_t w = 0; w < N; w++)
		words[w] = (uint32_t)std::stoul(text.substr(9 * w, 8), nullptr, 16);
	return words;
}

std::vector<key_case> key_cases(const std::string &option)
{
	static const std::string path = RIG_TEST_DATA_DIR "/card-keys.tsv";
	std::vector<key_case> out;
	for (const auto &row : rows_of(path, 3)) {
		// rows_of has already checked the column count of every row, so a malformed row of another
		// option throws as well.
		if (row[0] != option)
			continue;
		// A refused row keeps its text, with words and bits left at zero.
		key_case c{row[1], row[2] != "refused", {}, 0};
		if (c.ok && option == "key")
			c.words = words_of<4>(row[2], path);
		else if (c.ok)
			c.bits = (unsigned)std::stoul(row[2]);
		out.push_back(c);
	}
	// Without rows, a test looping over the table would pass having checked nothing.
	if (out.empty())
		throw std::runtime_error(path + ": no rows of " + option);
	return out;
}

// Turns \n, \r and \0 into the single bytes they name, since a raw newline would end the row in
// rows_of.
static std::string unescaped(const std::string &text, const std::string &path)
{
	std::string out;
	for (size_t i = 0; i < text.size(); i++) {
		if (text[i] != '\\') {
			out += text[i];
			continue;
		}
		// A backslash at the very end reads as '?', which the next check refuses.
		const char e = i + 1 < text.size() ? text[++i] : '?';
		if (e != 'n' && e != 'r' && e != '0')
			throw std::runtime_error(path + ": unknown escape in " + text);
		out += e == 'n' ? '\n' : e == 'r' ? '\r' : '\0';
	}
	return out;
}

std::vector<record_case> record_cases()
{
	static const std::string path = RIG_TEST_DATA_DIR "/card-records.tsv";
	std::vector<record_case> out;
	for (const auto &row : rows_of(path, 2)) {
		record_case c{unescaped(row[0], path), row[1] != "refused", {}};
		// Counted after unescaping, so a written \n is one byte; refused records must have this
		// size too.
		if (c.bytes.size() != 25)
			throw std::runtime_error(path + ": not 25 bytes: " + row[0]);
		if (c.ok)
			c.tuple = words_of<3>(row[1], path);
		out.push_back(c);
	}
	if (out.empty())
		throw std::runtime_error(path + ": no records");
	return out;
}

} // namespace rig
