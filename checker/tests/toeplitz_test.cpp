// Hash, reverse tuple and decoder of tuple records, against the published
// reference values and against each other's definitions.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fold_table.h"
#include "rig/card_cases.h"
#include "rig/facts.h"
#include "rss_key.h"
#include "toeplitz.h"
#include "tuple_record.h"
#include "tuples.h"

namespace {

using checker_test::Rng;
using checker_test::Tuple;

// The checker keeps its own copies of the rig's facts.
static_assert(RSS_SYMMETRIC_KEY == rig::key_word);
static_assert(RSS_QUEUE_COUNT == rig::n_queues);
static_assert(TUPLE_RECORD_LEN == rig::record_size);

uint32_t rotl(uint32_t v, unsigned n)
{
	n %= 32;
	return n == 0 ? v : (v << n) | (v >> (32 - n));
}

struct HashCase {
	Tuple t;
	uint32_t unmasked;
	uint32_t queue;
};

// The reference rows of the hash under the symmetric key 0x6D5A6D5A.
const HashCase kHashCases[] = {
	{{0x00000000, 0x00000000, 0x00000000}, 0x00000000, 0},
	{{0x80000000, 0x00000000, 0x00000000}, 0x6D5A6D5A, 10},
	{{0x40000000, 0x00000000, 0x00000000}, 0xDAB4DAB4, 4},
	{{0x00000001, 0x00000000, 0x00000000}, 0x36AD36AD, 13},
	{{0x00000000, 0x00000000, 0x00000001}, 0x36AD36AD, 13},
	{rig::test_flow, 0x8B678B67, rig::test_flow_queue},
	{rig::test_flow_reverse, 0x8B678B67, rig::test_flow_queue},
	{{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0x00000000, 0},
};

TEST(SwHash, ReferenceRows)
{
	for (const auto &c : kHashCases) {
		SCOPED_TRACE(::testing::Message() << std::hex << c.t[0] << ' ' << c.t[1]
						  << ' ' << c.t[2]);
		EXPECT_EQ(sw_hash(c.t.data(), RSS_SYMMETRIC_KEY, 0xFFFFFFFFu), c.unmasked);
		EXPECT_EQ(sw_hash(c.t.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK), c.queue);
		EXPECT_EQ(sw_hash(c.t.data(), RSS_SYMMETRIC_KEY, 0), 0u);
	}
}

TEST(SwHash, EachSingleBitYieldsTheKeyRotatedByItsPosition)
{
	// Catches a reversed bit order and a rotation made only after set bits,
	// under a key without symmetry, so that positions 16 apart differ.
	const uint32_t key = 0x0E1B5F6B;
	for (unsigned n = 0; n < 96; n++) {
		Tuple t{0, 0, 0};
		t[n / 32] = 0x80000000u >> (n % 32);
		EXPECT_EQ(sw_hash(t.data(), key, 0xFFFFFFFFu), rotl(key, n)) << "bit " << n;
	}
	EXPECT_EQ(sw_hash(Tuple{}.data(), key, 0xFFFFFFFFu), 0u);
}

TEST(SwHash, KeyIsTakenByValueAndTupleIsLeftAlone)
{
	const Tuple t = rig::test_flow;
	Tuple copy = t;
	uint32_t key = RSS_SYMMETRIC_KEY;
	EXPECT_EQ(sw_hash(copy.data(), key, 0xFFFFFFFFu), 0x8B678B67u);
	EXPECT_EQ(copy, t);
	EXPECT_EQ(key, RSS_SYMMETRIC_KEY);
}

TEST(SwHash, SymmetricKeyGivesEqualHashForReverseTupleAndEqualHalves)
{
	Rng rng(20261218);
	for (int i = 0; i < 100000; i++) {
		Tuple t{rng(), rng(), rng()}, r{};
		reverse_tuple(t.data(), r.data());
		const uint32_t h = sw_hash(t.data(), RSS_SYMMETRIC_KEY, 0xFFFFFFFFu);
		ASSERT_EQ(h, sw_hash(r.data(), RSS_SYMMETRIC_KEY, 0xFFFFFFFFu));
		ASSERT_EQ(h >> 16, h & 0xFFFF);
	}
}

TEST(ReverseTuple, SwapsAddressesAndPortsAndIsAnInvolution)
{
	Tuple r{}, back{};
	reverse_tuple(rig::test_flow.data(), r.data());
	EXPECT_EQ(r, rig::test_flow_reverse);

	Rng rng(7);
	for (int i = 0; i < 10000; i++) {
		Tuple u{rng(), rng(), rng()};
		const Tuple orig = u;
		reverse_tuple(u.data(), r.data());
		reverse_tuple(r.data(), back.data());
		ASSERT_EQ(u, orig);
		ASSERT_EQ(back, orig);
	}
}

// A rotating key k is the card's key of k four times over: the window at
// input bit n is k rotated by n mod 32.
TEST(TableHash, EqualsBitByBitHashForAnyKeyAndTuple)
{
	Rng rng(99);
	hash_table tbl;
	for (uint32_t key : {RSS_SYMMETRIC_KEY, 0x0E1B5F6Bu, 0xFFFFFFFFu, 0x00000001u, rng()}) {
		const rss_key card{{key, key, key, key}, 96};
		hash_table_init(&tbl, &card);
		for (int i = 0; i < 20000; i++) {
			Tuple t{rng(), rng(), rng()};
			const uint32_t mask = i % 2 ? 0xFFFFFFFFu : RSS_QUEUE_MASK;
			ASSERT_EQ(table_hash(&tbl, t.data(), mask), sw_hash(t.data(), key, mask))
				<< std::hex << "key " << key << " tuple " << t[0] << ' ' << t[1]
				<< ' ' << t[2];
		}
	}
	for (const auto &c : checker_test::key_cases()) {
		hash_table_init(&tbl, &c.key);
		for (int i = 0; i < 20000; i++) {
			Tuple t{rng(), rng(), rng()};
			ASSERT_EQ(table_hash(&tbl, t.data(), 0xFFFFFFFFu), rss_key_hash(&c.key, t.data()))
				<< c.name << std::hex << " tuple " << t[0] << ' ' << t[1] << ' ' << t[2];
		}
	}
}

// The 16-bit XOR of a tuple's six half-words.
uint32_t word_xor(const Tuple &t)
{
	uint32_t x = 0;
	for (uint32_t w : t)
		x ^= (w >> 16) ^ (w & 0xFFFF);
	return x;
}

TEST(FoldTable, EveryEntryIsTheHashOfATupleWithThatXor)
{
	fold_table ft;
	fold_table_init(&ft, &rss_default_key);
	for (uint32_t x = 0; x < 0x10000; x++) {
		const Tuple t{0, 0, x};
		ASSERT_EQ(ft.queue[fold_index_of_xor(x)],
			  sw_hash(t.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK))
			<< std::hex << x;
	}
}

TEST(FoldTable, TupleAndReverseHashByTheXorOfTheirWordsAlone)
{
	fold_table ft;
	fold_table_init(&ft, &rss_default_key);
	Rng rng(1616);
	for (int i = 0; i < 200000; i++) {
		Tuple t{rng(), rng(), rng()}, r{};
		reverse_tuple(t.data(), r.data());
		ASSERT_EQ(word_xor(r), word_xor(t));
		const uint32_t q = ft.queue[fold_index_of_xor(word_xor(t))];
		ASSERT_EQ(sw_hash(t.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK), q)
			<< std::hex << t[0] << ' ' << t[1] << ' ' << t[2];
		ASSERT_EQ(sw_hash(r.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK), q);
	}
}

// The fast paths leave the folded digits of positions 0 to 3 in the low
// nibbles of four bytes; fold_index of them must name the same entry as the
// XOR itself, and no two folds may share an entry.
TEST(FoldTable, IndexOfFoldedNibblesIsTheIndexOfTheirXor)
{
	std::vector<bool> seen(0x10000);
	for (uint32_t x = 0; x < 0x10000; x++) {
		const uint32_t nibbles = (x >> 12) | ((x >> 8) & 15) << 8 | ((x >> 4) & 15) << 16 |
					 (x & 15) << 24;
		ASSERT_EQ(fold_index(nibbles), fold_index_of_xor(x)) << std::hex << x;
		ASSERT_FALSE(seen[fold_index_of_xor(x)]) << std::hex << x;
		seen[fold_index_of_xor(x)] = true;
	}
}

struct DecodeCase {
	const char *text;
	Tuple words;
	uint32_t queue;
};

const DecodeCase kDecodeCases[] = {
	{rig::test_flow_record.c_str(), rig::test_flow, rig::test_flow_queue},
	{"C0A80000C0A8000103E80050", {0x31180000, 0x31180001, 0x04580050}, 5},
	{"0000000A0000000a0000000F", {0x00000011, 0x0000000A, 0x00000016}, 3},
	{"FFFFFFFFffffffff00000000", {0x77777776, 0xFFFFFFFF, 0x00000000}, 13},
};

TEST(DataAtoi, ReferenceRows)
{
	for (const auto &c : kDecodeCases) {
		Tuple t{0, 0, 0};
		data_atoi(c.text, t.data());
		EXPECT_EQ(t, c.words) << c.text;
		EXPECT_EQ(sw_hash(t.data(), RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK), c.queue) << c.text;
	}
}

// The well-formed records of the shared table (tests/data/card-records.tsv),
// which the card's and rxfan's writers are held to: both decoders read each
// as the tuple it was written from. (The refused rows are not the decoder's
// to judge: it decodes any bytes.)
TEST(DataAtoi, ReadsTheSharedTablesRecords)
{
	decode_table tbl;
	decode_table_init(&tbl);
	for (const rig::record_case &c : rig::record_cases()) {
		if (!c.ok)
			continue;
		Tuple t{9, 9, 9}, fast{9, 9, 9};
		data_atoi(c.bytes.data(), t.data());
		decode_record(&tbl, reinterpret_cast<const unsigned char *>(c.bytes.data()),
			      fast.data());
		EXPECT_EQ(t, c.tuple) << c.bytes;
		EXPECT_EQ(fast, c.tuple) << c.bytes;
	}
}

// Word 2 of a record whose last character is the byte given; the other
// characters are '0'. The expected value is the digit itself, wrapped.
TEST(DataAtoi, EveryOtherByteDecodesByTheSameRule)
{
	const struct {
		unsigned char byte;
		int32_t digit;
	} cases[] = {
		{'0', 0}, {'9', 9}, {':', 10}, {'?', 15}, {'a', 10}, {'f', 15},
		{'A', 17}, {'F', 22}, {'g', 16}, {' ', -16}, {'\n', -38},
		{0x00, -48}, {0x60, 0x30}, {0x7F, 40}, {0x80, -176}, {0xFF, -49},
	};
	for (const auto &c : cases) {
		char text[25] = "000000000000000000000000";
		text[23] = static_cast<char>(c.byte);
		Tuple t{0, 0, 0};
		data_atoi(text, t.data());
		EXPECT_EQ(t, (Tuple{0, 0, static_cast<uint32_t>(c.digit)})) << "byte " << int(c.byte);
	}
	Tuple g{}, ten{};
	data_atoi("0000000g0000000000000000", g.data());
	data_atoi("000000100000000000000000", ten.data());
	EXPECT_EQ(g, ten);
	EXPECT_EQ(g[0], 0x10u);
}

TEST(DataAtoi, PriorContentsAreShiftedOut)
{
	for (const auto &c : kDecodeCases) {
		Tuple t{0xFFFFFFFF, 0x12345678, 0xDEADBEEF};
		data_atoi(c.text, t.data());
		EXPECT_EQ(t, c.words) << c.text;
	}
}

TEST(DataAtoi, NeverReadsPastTheTwentyFourthByte)
{
	// The record ends at the last byte before an inaccessible page: a read of
	// a 25th byte faults.
	const long page = sysconf(_SC_PAGESIZE);
	void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
			 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	ASSERT_NE(map, MAP_FAILED);
	char *base = static_cast<char *>(map);
	ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
	char *text = base + page - 24;
	std::memcpy(text, rig::test_flow_record.data(), 24);

	Tuple t{0, 0, 0};
	data_atoi(text, t.data());
	EXPECT_EQ(t, rig::test_flow);

	decode_table dec;
	decode_table_init(&dec);
	Tuple fast{1, 2, 3};
	decode_record(&dec, reinterpret_cast<const unsigned char *>(text), fast.data());
	EXPECT_EQ(fast, t);
	munmap(map, 2 * page);
}

TEST(DecodeRecord, EqualsDataAtoiOnArbitraryBytes)
{
	decode_table dec;
	decode_table_init(&dec);
	Rng rng(5);
	const std::string hexish = "0123456789abcdefABCDEF:?g \n\x80\xff";
	for (int i = 0; i < 100000; i++) {
		unsigned char text[24];
		for (auto &b : text)
			b = i % 2 ? static_cast<unsigned char>(rng())
				  : static_cast<unsigned char>(hexish[rng() % hexish.size()]);
		Tuple slow{rng(), rng(), rng()}, fast{rng(), rng(), rng()};
		data_atoi(reinterpret_cast<const char *>(text), slow.data());
		decode_record(&dec, text, fast.data());
		ASSERT_EQ(fast, slow);
	}
}

} // namespace
