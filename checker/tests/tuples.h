// Flow tuples for the checker's tests: random draws, tuples drawn until they
// hash to a given queue, and their dump-log records with any end byte.
#ifndef CHECKER_TESTS_TUPLES_H
#define CHECKER_TESTS_TUPLES_H

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "rig/facts.h"
#include "toeplitz.h"

namespace checker_test {

// 32-bit draws, so that they fit the words of a tuple without narrowing.
using Rng = std::independent_bits_engine<std::mt19937, 32, uint32_t>;

using Tuple = std::array<uint32_t, 3>;

// A random tuple whose hash under the symmetric key is the queue given.
inline Tuple tuple_for_queue(Rng &rng, uint32_t queue)
{
	for (;;) {
		Tuple t{rng(), rng(), rng()};
		if (sw_hash(t.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK) == queue)
			return t;
	}
}

// The record of t as a dump log holds it, with end as its 25th byte.
inline std::string record_text(const Tuple &t, char end = '\n')
{
	std::string rec = rig::record_of(t);
	rec.back() = end;
	return rec;
}

} // namespace checker_test

#endif
