/* The shared tables of the card's text forms (tests/data/card-keys.tsv and
 * card-records.tsv): the values of --key and --hash-len with what each reads
 * as, and dump-log records with their tuples. rxfan's, rsscheck's and the
 * contract library's tests all run them, so that parsers and record readers
 * kept apart on purpose cannot drift apart. */
#ifndef RIG_CARD_CASES_H
#define RIG_CARD_CASES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rig {

struct key_case {
	std::string text;
	bool ok;
	std::array<uint32_t, 4> words; /* --key, when ok */
	unsigned bits;		       /* --hash-len, when ok */
};

/* The rows of one option ("key" or "hash-len"); throws when the file is
 * missing or malformed, or holds no row of the option. */
std::vector<key_case> key_cases(const std::string &option);

struct record_case {
	std::string bytes; /* 25 of them */
	bool ok;
	std::array<uint32_t, 3> tuple; /* when ok */
};

std::vector<record_case> record_cases();

} // namespace rig

#endif
