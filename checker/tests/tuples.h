// Flow tuples for the checker's tests: random draws, tuples drawn until they
// hash to a given queue, one fixed tuple of each queue, and their dump-log
// records with any end byte.
#ifndef CHECKER_TESTS_TUPLES_H
#define CHECKER_TESTS_TUPLES_H

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include "rig/facts.h"
#include "toeplitz.h"
#include "tuple_record.h"

namespace checker_test {

// 32-bit draws, so that they fit the words of a tuple without narrowing.
using Rng = std::independent_bits_engine<std::mt19937, 32, uint32_t>;

using Tuple = std::array<uint32_t, 3>;

// One flow of each queue, 10.11.q.42 to 172.16.254.1:443, the source port
// chosen so that kQueueTuples[q] hashes to q: digits and letters in every
// word. A path that keeps too few bits of the hash takes one of them for
// another queue's.
inline constexpr std::array<Tuple, 16> kQueueTuples = {{
	{0x0a0b002a, 0xac10fe01, 0xc01001bb}, {0x0a0b012a, 0xac10fe01, 0xc00101bb},
	{0x0a0b022a, 0xac10fe01, 0xc00a01bb}, {0x0a0b032a, 0xac10fe01, 0xc01b01bb},
	{0x0a0b042a, 0xac10fe01, 0xc00a01bb}, {0x0a0b052a, 0xac10fe01, 0xc01b01bb},
	{0x0a0b062a, 0xac10fe01, 0xc01001bb}, {0x0a0b072a, 0xac10fe01, 0xc00101bb},
	{0x0a0b082a, 0xac10fe01, 0xc01b01bb}, {0x0a0b092a, 0xac10fe01, 0xc00a01bb},
	{0x0a0b0a2a, 0xac10fe01, 0xc00101bb}, {0x0a0b0b2a, 0xac10fe01, 0xc01001bb},
	{0x0a0b0c2a, 0xac10fe01, 0xc00101bb}, {0x0a0b0d2a, 0xac10fe01, 0xc01001bb},
	{0x0a0b0e2a, 0xac10fe01, 0xc01b01bb}, {0x0a0b0f2a, 0xac10fe01, 0xc00a01bb},
}};

// A random tuple whose hash under the symmetric key is the queue given: the
// hash is linear over GF(2), so XOR-ing kQueueTuples[v] into a tuple XORs v
// into its queue.
inline Tuple tuple_for_queue(Rng &rng, uint32_t queue)
{
	Tuple t{rng(), rng(), rng()};
	const Tuple &d = kQueueTuples[sw_hash(t.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK) ^ queue];
	return {t[0] ^ d[0], t[1] ^ d[1], t[2] ^ d[2]};
}

// The record of t as a dump log holds it, with end as its 25th byte.
inline std::string record_text(const Tuple &t, char end = '\n')
{
	std::string rec = rig::record_of(t);
	rec.back() = end;
	return rec;
}

// count records of random tuples of the queue, with line ends.
inline std::string records_for_queue(Rng &rng, uint32_t queue, size_t count)
{
	std::string log;
	log.reserve(count * 25);
	for (size_t i = 0; i < count; i++)
		log += record_text(tuple_for_queue(rng, queue));
	return log;
}

// What the checker must find in a log, record by record: the bytes decoded
// by data_atoi, both hashes by the bit-by-bit sw_hash.
struct Verdict {
	uint64_t first_failing = UINT64_MAX; // its index, or none
	Tuple t{}, r{};
	int32_t t_res = 0, r_res = 0;
};

inline Verdict model_verdict(const std::string &log, int32_t queue)
{
	Verdict v;
	for (size_t off = 0, i = 0; off + 25 <= log.size(); off += 25, i++) {
		Tuple t{0, 0, 0}, r{0, 0, 0};
		data_atoi(log.data() + off, t.data());
		r = {t[1], t[0], (t[2] << 16) | (t[2] >> 16)};
		const int32_t th = int32_t(sw_hash(t.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK));
		const int32_t rh = int32_t(sw_hash(r.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK));
		if (th != queue || rh != queue) {
			v.first_failing = i;
			v.t = t;
			v.r = r;
			v.t_res = th;
			v.r_res = rh;
			break;
		}
	}
	return v;
}

} // namespace checker_test

#endif
