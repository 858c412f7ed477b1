// The card's key: its hash against the published vectors and the rotating
// key, the symmetry and fold rules against their closed forms and against
// tuples hashed bit by bit, at keys that just meet and just miss them, and
// the text forms of --key and --hash-len.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "rig/card_cases.h"
#include "rig/facts.h"
#include "rss_key.h"
#include "toeplitz.h"
#include "tuples.h"

namespace {

using checker_test::Rng;
using checker_test::Tuple;

uint32_t hash_of(const rss_key &key, const Tuple &t)
{
	return rss_key_hash(&key, t.data());
}

TEST(CardKeyHash, ReproducesThePublishedIpv4Vectors)
{
	// The 12-byte input draws on the key's first 16 bytes only.
	const auto bytes = rig::published_key();
	rss_key key{};
	for (int w = 0; w < 4; w++)
		key.word[w] = uint32_t(bytes[4 * w]) << 24 | uint32_t(bytes[4 * w + 1]) << 16 |
			      uint32_t(bytes[4 * w + 2]) << 8 | bytes[4 * w + 3];
	const auto vectors = rig::published_vectors();
	ASSERT_EQ(vectors.size(), 5u);
	for (const auto &v : vectors) {
		const Tuple t{v.src_addr, v.dst_addr, uint32_t(v.src_port) << 16 | v.dst_port};
		key.hash_len_bits = 96;
		EXPECT_EQ(hash_of(key, t), v.hash_ipv4_tcp) << std::hex << v.src_addr;
		key.hash_len_bits = 64;
		EXPECT_EQ(hash_of(key, t), v.hash_ipv4) << std::hex << v.src_addr;
	}
}

TEST(CardKeyHash, DefaultKeyIsTheRotatingSymmetricKey)
{
	// Linear in the input: equal on every single bit is equal everywhere.
	for (unsigned n = 0; n < 96; n++) {
		Tuple t{0, 0, 0};
		t[n / 32] = 0x80000000u >> (n % 32);
		EXPECT_EQ(hash_of(rss_default_key, t), sw_hash(t.data(), RSS_SYMMETRIC_KEY, 0xFFFFFFFFu))
			<< "bit " << n;
	}
}

bool key_bit(const rss_key &k, unsigned j)
{
	return k.word[j / 32] >> (31 - j % 32) & 1;
}

// The rules in closed form, from which key bits each input bit's window
// reaches: 96 input bits use key bits 0 to 126, 64 use 0 to 94. The
// reverse tuple moves the addresses' bits by 32 and the ports' by 16, so
// the windows must repeat 32 bits on across key bits 0 to 94, and 16 bits
// on across bits 64 to 126: every bit but 31 and 63 then follows its place
// mod 16, and bits 31 and 63, reached only through the addresses, must
// only match each other.
bool symmetric_closed_form(const rss_key &k)
{
	if (k.hash_len_bits == 64) {
		for (unsigned j = 0; j <= 62; j++)
			if (key_bit(k, j) != key_bit(k, j + 32))
				return false;
		return true;
	}
	for (unsigned j = 0; j <= 126; j++)
		if (j != 31 && j != 63 && key_bit(k, j) != key_bit(k, j % 16))
			return false;
	return key_bit(k, 31) == key_bit(k, 63);
}

// The fold needs every window to repeat 16 bits on: bits 0 to 126 follow
// their place mod 16. Under length 64 the port word is not hashed while the
// fold counts it, so only a key that hashes everything to 0 folds.
bool folds_closed_form(const rss_key &k)
{
	const unsigned last = k.hash_len_bits == 64 ? 94 : 126;
	bool zero = true;
	for (unsigned j = 0; j <= last; j++)
		zero = zero && !key_bit(k, j);
	if (k.hash_len_bits == 64)
		return zero;
	for (unsigned j = 0; j <= 126; j++)
		if (key_bit(k, j) != key_bit(k, j % 16))
			return false;
	return true;
}

uint32_t half_word_xor(const Tuple &t)
{
	uint32_t x = 0;
	for (uint32_t w : t)
		x ^= (w >> 16) ^ (w & 0xFFFF);
	return x;
}

// Keys at the edges of the rules: from a 16-bit pattern repeated (which
// meets both for 96) and from a word repeated (which meets symmetry for
// 64), every single key bit flipped, and bits 31 and 63 flipped together.
std::vector<rss_key> edge_keys(Rng &rng)
{
	std::vector<rss_key> keys;
	for (int round = 0; round < 3; round++) {
		const uint32_t pattern = rng() & 0xFFFF, word = rng();
		const rss_key bases[] = {
			{{pattern * 0x10001u, pattern * 0x10001u, pattern * 0x10001u,
			  pattern * 0x10001u}, 96},
			{{word, word, word, rng()}, 64},
		};
		for (const rss_key &base : bases) {
			for (unsigned len : {96u, 64u}) {
				rss_key k = base;
				k.hash_len_bits = len;
				keys.push_back(k);
				for (unsigned j = 0; j < 128; j++) {
					rss_key flipped = k;
					flipped.word[j / 32] ^= 0x80000000u >> (j % 32);
					keys.push_back(flipped);
				}
				rss_key pair = k;
				pair.word[0] ^= 1;
				pair.word[1] ^= 1;
				keys.push_back(pair);
			}
		}
	}
	for (const auto &c : checker_test::key_cases())
		keys.push_back(c.key);
	return keys;
}

std::string describe(const rss_key &k)
{
	char text[80];
	std::snprintf(text, sizeof(text), "%08x,%08x,%08x,%08x length %u", k.word[0], k.word[1],
		      k.word[2], k.word[3], k.hash_len_bits);
	return text;
}

TEST(CardKeyRules, SymmetryIsTheClosedFormAndHoldsForEveryTupleOrFailsForSome)
{
	Rng rng(128);
	int symmetric = 0, not_symmetric = 0;
	for (const rss_key &k : edge_keys(rng)) {
		SCOPED_TRACE(describe(k));
		const bool want = symmetric_closed_form(k);
		ASSERT_EQ(bool(rss_key_symmetric(&k)), want);
		// Random tuples: a key that is not symmetric makes the hashes of a
		// tuple and its reverse differ by a non-zero linear function of
		// the tuple, so half of all tuples show it.
		bool differed = false;
		for (int i = 0; i < 256 && !differed; i++) {
			const Tuple t{rng(), rng(), rng()};
			Tuple r;
			reverse_tuple(t.data(), r.data());
			differed = hash_of(k, t) != hash_of(k, r);
			// Under 64 the hash of a symmetric key takes the addresses'
			// XOR alone.
			if (want && k.hash_len_bits == 64) {
				ASSERT_EQ(hash_of(k, t), hash_of(k, {t[0] ^ t[1], 0, rng()}));
			}
		}
		EXPECT_EQ(differed, !want);
		(want ? symmetric : not_symmetric)++;
	}
	// Both sides of the rule are met often enough to mean something.
	EXPECT_GT(symmetric, 20);
	EXPECT_GT(not_symmetric, 500);
}

TEST(CardKeyRules, FoldIsTheClosedFormAndGivesTheHashOfEveryTupleOrFailsForSome)
{
	Rng rng(1616);
	int folding = 0;
	for (const rss_key &k : edge_keys(rng)) {
		SCOPED_TRACE(describe(k));
		const bool want = folds_closed_form(k);
		ASSERT_EQ(bool(rss_key_folds(&k)), want);
		bool differed = false;
		for (int i = 0; i < 256 && !differed; i++) {
			const Tuple t{rng(), rng(), rng()};
			differed = hash_of(k, t) != hash_of(k, {0, 0, half_word_xor(t)});
		}
		EXPECT_EQ(differed, !want);
		if (want) {
			EXPECT_TRUE(symmetric_closed_form(k)) << "a key that folds is symmetric";
			folding++;
		}
	}
	EXPECT_GE(folding, 8);
}

/* The shared table of the key's text (tests/data/card-keys.tsv), which
 * rxfan's parser and the card's contract run too. */
TEST(CardKeyText, KeyWordsAsTheSharedTableReadsThem)
{
	for (const rig::key_case &c : rig::key_cases("key")) {
		rss_key key = {{9, 9, 9, 9}, 96};
		EXPECT_EQ(rss_key_parse_words(c.text.c_str(), &key), c.ok ? 0 : -EINVAL) << c.text;
		for (int w = 0; w < 4; w++)
			EXPECT_EQ(key.word[w], c.ok ? c.words[w] : 9u) << c.text << " word " << w;
		EXPECT_EQ(key.hash_len_bits, 96u) << c.text;
	}
}

TEST(CardKeyText, HashLengthsAsTheSharedTableReadsThem)
{
	for (const rig::key_case &c : rig::key_cases("hash-len")) {
		rss_key key = rss_default_key;
		key.hash_len_bits = 7;
		EXPECT_EQ(rss_key_parse_hash_len(c.text.c_str(), &key), c.ok ? 0 : -EINVAL)
			<< c.text;
		EXPECT_EQ(key.hash_len_bits, c.ok ? c.bits : 7u) << c.text;
	}
}

} // namespace
