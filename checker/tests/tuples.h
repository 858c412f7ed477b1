// Flow tuples for the checker's tests: random draws, tuples drawn until they
// hash to a given queue, one fixed tuple of each queue, and their dump-log
// records with any end byte; the same under any card key, with the keys
// the tests judge by.
#ifndef CHECKER_TESTS_TUPLES_H
#define CHECKER_TESTS_TUPLES_H

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "rig/facts.h"
#include "rss_key.h"
#include "sw_hash.h"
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

// The verdict by the rules written out: data_atoi, the queue by queue_of,
// the reverse tuple judged too where the key is symmetric.
template <class QueueOf>
Verdict verdict_by(const std::string &log, int32_t queue, bool symmetric, QueueOf queue_of)
{
	Verdict v;
	for (size_t off = 0, i = 0; off + 25 <= log.size(); off += 25, i++) {
		Tuple t{0, 0, 0}, r{0, 0, 0};
		data_atoi(log.data() + off, t.data());
		r = {t[1], t[0], (t[2] << 16) | (t[2] >> 16)};
		const int32_t th = int32_t(queue_of(t)), rh = int32_t(queue_of(r));
		if (th != queue || (symmetric && rh != queue)) {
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

inline Verdict model_verdict(const std::string &log, int32_t queue)
{
	return verdict_by(log, queue, true, [](const Tuple &t) {
		return sw_hash(t.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK);
	});
}

// A card key the tests judge by, with what it must allow: whether it is
// symmetric for its length, and whether its hash folds to the XOR of the
// six 16-bit words (fold_table.h).
struct KeyCase {
	const char *name;
	rss_key key;
	bool symmetric;
	bool folds;
};

// The first 16 bytes of the published vectors' key: no symmetry at all.
constexpr rss_key kPublishedKey = {{0x6d5a56da, 0x255b0ec2, 0x4167253d, 0x43a38fb0}, 96};

// The default key and its neighbours at the edges of the rules: a key whose
// bits 31 and 63 both differ from bit 15 is symmetric for 96 but does not
// fold; under length 64 a key is symmetric when word 1 is word 0 and word
// 2 differs from it in its last bit at most, whatever word 3 holds.
inline const std::vector<KeyCase> &key_cases()
{
	static const std::vector<KeyCase> cases = {
		{"default96", rss_default_key, true, true},
		{"default64", {{0x6d5a6d5a, 0x6d5a6d5a, 0x6d5a6d5a, 0x6d5a6d5a}, 64}, true, false},
		{"published96", kPublishedKey, false, false},
		{"published64", {{0x6d5a56da, 0x255b0ec2, 0x4167253d, 0x43a38fb0}, 64}, false, false},
		{"pair96", {{0x6d5a6d5b, 0x6d5a6d5b, 0x6d5a6d5a, 0x6d5a6d5a}, 96}, true, false},
		{"pattern96", {{0x1b3c1b3c, 0x1b3c1b3c, 0x1b3c1b3c, 0x1b3c1b3d}, 96}, true, true},
		{"mirror64", {{0x9e3779b9, 0x9e3779b9, 0x9e3779b8, 0x12345678}, 64}, true, false},
	};
	return cases;
}

// Tuples and records of each queue under one key, and the checker's verdict
// on a log by the rules written out: data_atoi, the bit-by-bit hash of the
// card's key, the reverse tuple judged only where the key is symmetric.
class KeyedTuples {
public:
	explicit KeyedTuples(const KeyCase &c) : key_(c.key), symmetric_(c.symmetric)
	{
		hash_table_init(&draws_, &key_);
		uint32_t found = 0;
		// Word 0 is hashed under both lengths.
		for (uint32_t w0 = 1; found != 0xFFFF; w0++) {
			if (w0 == 1u << 24)
				throw std::runtime_error(std::string(c.name) + " reaches too few queues");
			const Tuple t{w0, 0, 0};
			const uint32_t q = queue(t);
			if (!(found >> q & 1))
				delta_[q] = t;
			found |= 1u << q;
		}
		for (uint32_t q = 0; q < 16; q++)
			fixed_[q] = shifted(kQueueTuples[q], q);
	}

	uint32_t queue(const Tuple &t) const { return rss_key_hash(&key_, t.data()) & RSS_QUEUE_MASK; }
	const rss_key &key() const { return key_; }

	// A random tuple whose queue under the key is the one given.
	Tuple for_queue(Rng &rng, uint32_t q) const { return shifted({rng(), rng(), rng()}, q); }

	// One fixed tuple of each queue, digits and letters in every word.
	const Tuple &fixed(uint32_t q) const { return fixed_[q]; }

	std::string records_for_queue(Rng &rng, uint32_t q, size_t count) const
	{
		std::string log;
		log.reserve(count * 25);
		for (size_t i = 0; i < count; i++)
			log += record_text(for_queue(rng, q));
		return log;
	}

	Verdict verdict(const std::string &log, int32_t q) const
	{
		return verdict_by(log, q, symmetric_, [this](const Tuple &t) { return queue(t); });
	}

private:
	// The hash is linear over GF(2): XOR-ing delta_[v] into a tuple XORs v
	// into its queue. The draws take the per-byte tables, which are tested
	// against the bit-by-bit hash; the verdict does not.
	Tuple shifted(const Tuple &t, uint32_t q) const
	{
		const Tuple &d = delta_[table_hash(&draws_, t.data(), RSS_QUEUE_MASK) ^ q];
		return {t[0] ^ d[0], t[1] ^ d[1], t[2] ^ d[2]};
	}

	rss_key key_;
	bool symmetric_;
	hash_table draws_;
	std::array<Tuple, 16> delta_{};
	std::array<Tuple, 16> fixed_{};
};

} // namespace checker_test

#endif
