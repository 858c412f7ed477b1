/* The contract's tables and text forms: the programming against the rig's
 * facts, the key grammar and the records against the shared tables that
 * rxfan's and rsscheck's own parsers run too. */
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "contract/card.h"
#include "contract/key.h"
#include "contract/record.h"
#include "rig/card_cases.h"
#include "rig/facts.h"

namespace {

// Runs the contract's functions on fixed inputs or on rows of the rig's tables and compares every
// output with the expected one. The parser tests fill the output with marker values first, so a
// row marked as refused also shows whether the call wrote to it. Accepted records are written back
// as well, to tie reader and writer to the same bytes.
TEST(CardProgram, DefaultKeyGivesTheRigsNineteenWrites)
{
	const uint32_t key[4] = {rig::key_word, rig::key_word, rig::key_word, rig::key_word};
	contract_reg_write w[CONTRACT_NB_PROGRAM_WRITES];

	contract_program_writes(key, 96, w);
	// The loop is bounded by the rig's table, so a longer table has to stop the test here, before
	// w is read past its end.
	ASSERT_EQ(rig::accel_writes.size(), (size_t)CONTRACT_NB_PROGRAM_WRITES);
	for (size_t i = 0; i < rig::accel_writes.size(); i++) {
		EXPECT_EQ(w[i].offset, rig::accel_writes[i].offset) << "write " << i;
		EXPECT_EQ(w[i].value, rig::accel_writes[i].value) << "write " << i;
	}
	EXPECT_EQ(CONTRACT_NB_QUEUES, rig::n_queues);
	EXPECT_EQ(CONTRACT_RECORD_SIZE, rig::record_size);
}

TEST(CardProgram, KeyAndLengthLandInTheirRegisters)
{
	// Four different words, so that swapped key registers would show.
	const uint32_t key[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
	contract_reg_write w[CONTRACT_NB_PROGRAM_WRITES];

	contract_program_writes(key, 64, w);
	EXPECT_EQ(w[2].offset, (uint32_t)CONTRACT_REG_HASH_LEN);
	EXPECT_EQ(w[2].value, 64u);
	for (unsigned k = 0; k < 4; k++) {
		// Word 0 belongs at the lowest offset: key[1] is expected in w[4], at CONTRACT_REG_KEY +
		// 4.
		EXPECT_EQ(w[3 + k].offset, CONTRACT_REG_KEY + 4 * k);
		EXPECT_EQ(w[3 + k].value, key[k]);
	}
}

TEST(CardKeyText, KeysAsTheSharedTableReadsThem)
{
	for (const rig::key_case &c : rig::key_cases("key")) {
		// A refused key must leave all four nines, even when its first words were well formed.
		uint32_t key[4] = {9, 9, 9, 9};
		EXPECT_EQ(contract_key_parse(c.text.c_str(), key), c.ok ? 0 : -EINVAL) << c.text;
		for (int w = 0; w < 4; w++)
			EXPECT_EQ(key[w], c.ok ? c.words[w] : 9u) << c.text << " word " << w;
	}
}

TEST(CardKeyText, HashLengthsAsTheSharedTableReadsThem)
{
	for (const rig::key_case &c : rig::key_cases("hash-len")) {
		uint32_t bits = 7;
		EXPECT_EQ(contract_hash_len_parse(c.text.c_str(), &bits), c.ok ? 0 : -EINVAL)
			<< c.text;
		EXPECT_EQ(bits, c.ok ? c.bits : 7u) << c.text;
	}
}

TEST(CardRecord, WriterAndReaderAgreeWithTheSharedTable)
{
	for (const rig::record_case &c : rig::record_cases()) {
		uint32_t t[3] = {1, 2, 3};
		EXPECT_EQ(contract_record_get(c.bytes.data(), t), c.ok ? 0 : -EINVAL) << c.bytes;
		// A refused row ends here, since only an accepted one has a tuple to write back.
		if (!c.ok) {
			EXPECT_EQ(t[0], 1u) << "a refused record changes nothing: " << c.bytes;
			continue;
		}
		char out[CONTRACT_RECORD_SIZE];
		contract_record_put(out, c.tuple.data());
		// The length is passed because the buffer has room for the record alone, with no
		// terminating NUL.
		EXPECT_EQ(std::string(out, sizeof(out)), c.bytes);
		for (int w = 0; w < 3; w++)
			EXPECT_EQ(t[w], c.tuple[w]) << c.bytes << " word " << w;
	}
}

} // namespace
