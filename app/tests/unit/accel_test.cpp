/* Tests of the register block programming: the 19 writes in order on the
 * BAR the lookup names, with the key and hash length the command line set,
 * the printed indices, and the failed lookup. */
#include <string.h>

#include <gtest/gtest.h>

#include "accel.h"
#include "config.h"
#include "linked_globals.h"
#include "regs_double.h"
#include "rig/facts.h"
#include "rxfan.h"
#include "test_util.h"

namespace {

TEST(accel_test, programs_19_writes_in_order_on_the_user_bar)
{
	struct bar_case {
		int32_t config, user, bypass;
		const char *lines;
	};
	const bar_case cases[] = {
		{0, 2, 4,
		 "QDMA Config bar idx: 0\nQDMA User bar idx: 2\n"
		 "QDMA Bypass bar idx: 4\nQDMA arg setting done\n"},
		{7, 3, -1,
		 "QDMA Config bar idx: 7\nQDMA User bar idx: 3\n"
		 "QDMA Bypass bar idx: -1\nQDMA arg setting done\n"},
	};
	for (const bar_case &c : cases) {
		SCOPED_TRACE(c.lines);
		regs_double_config card;
		card.config_bar = c.config;
		card.user_bar = c.user;
		card.bypass_bar = c.bypass;
		regs_double_reset(card);
		sent_lock = 5;

		stdout_capture out;
		rxfan_set_accel_args();
		EXPECT_EQ(out.take(), c.lines);
		EXPECT_EQ(sent_lock, 0);
		EXPECT_EQ(config_bar_idx, c.config);
		EXPECT_EQ(user_bar_idx, c.user);
		EXPECT_EQ(bypass_bar_idx, c.bypass);

		const std::vector<reg_access> trace = regs_double_trace();
		ASSERT_EQ(trace.size(), rig::accel_writes.size());
		for (size_t i = 0; i < trace.size(); i++) {
			SCOPED_TRACE("write " + std::to_string(i + 1));
			EXPECT_EQ(trace[i].kind, 'W');
			EXPECT_EQ(trace[i].dev, regs_double_dev0());
			EXPECT_EQ(trace[i].bar, (uint32_t)c.user);
			EXPECT_EQ(trace[i].reg, rig::accel_writes[i].offset);
			EXPECT_EQ(trace[i].value, rig::accel_writes[i].value);
		}
	}
}

/* A key of four different words shows each word at its own register, in
 * order, where four equal words could not; everything else stays. */
TEST(accel_test, writes_the_key_and_hash_length_that_were_set)
{
	const struct {
		uint32_t key[4];
		uint32_t hash_len;
	} cases[] = {
		{{0x01234567, 0x89abcdef, 0xdeadbeef, 0x00000001}, 64},
		{{0xffffffff, 0, 0x6d5a6d5a, 0x80000000}, 96},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.hash_len);
		regs_double_reset(regs_double_config{});
		memcpy(rxfan_cfg.key, c.key, sizeof(c.key));
		rxfan_cfg.hash_len_bits = c.hash_len;
		stdout_capture out;
		rxfan_set_accel_args();
		out.take();
		rxfan_cfg = rxfan_config{};

		std::vector<rig::reg_write> want(rig::accel_writes.begin(), rig::accel_writes.end());
		want[2].value = c.hash_len;
		for (unsigned int w = 0; w < 4; w++)
			want[3 + w].value = c.key[w];
		const std::vector<reg_access> trace = regs_double_trace();
		ASSERT_EQ(trace.size(), want.size());
		for (size_t i = 0; i < trace.size(); i++) {
			SCOPED_TRACE("write " + std::to_string(i + 1));
			EXPECT_EQ(trace[i].kind, 'W');
			EXPECT_EQ(trace[i].reg, want[i].offset);
			EXPECT_EQ(trace[i].value, want[i].value);
		}
	}
}

TEST(accel_test, counter_read_returns_the_words_as_read)
{
	regs_double_config card;
	card.user_bar = 9;
	card.counters[0] = 0xFFFFFFFF;
	card.counters[1] = 1;
	card.counters[2] = 0x80000000;
	card.counters[3] = 3;
	regs_double_reset(card);
	user_bar_idx = 9;
	const struct hw_counters hw = rxfan_read_hw_counters();
	EXPECT_EQ(hw.h2c_packet, 0xFFFFFFFFu);
	EXPECT_EQ(hw.h2c_error, 1u);
	EXPECT_EQ(hw.c2h_packet, 0x80000000u);
	EXPECT_EQ(hw.c2h_error, 3u);
	const std::vector<reg_access> trace = regs_double_trace();
	ASSERT_EQ(trace.size(), 4u);
	const uint32_t order[] = {0x10C, 0x108, 0x104, 0x100};
	for (size_t i = 0; i < 4; i++) {
		EXPECT_EQ(trace[i].reg, order[i]);
		EXPECT_EQ(trace[i].bar, 9u);
	}
}

FILE *death_stdout;

/* The lookup is the first call into the driver; a card that is not there
 * must stop the start-up before any line or register write. */
TEST(accel_death_test, failed_lookup_exits_before_any_line_or_write)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
		{
			regs_double_config card;
			card.lookup_result = -19;
			regs_double_reset(card);
			death_stdout = tmpfile();
			dup2(fileno(death_stdout), STDOUT_FILENO);
			atexit([] {
				char buf[256] = "";
				fflush(stdout);
				rewind(death_stdout);
				size_t n = fread(buf, 1, sizeof(buf) - 1,
						 death_stdout);
				buf[n] = '\0';
				fprintf(stderr, "stdout: [%s] writes: %zu\n", buf,
					regs_double_trace().size());
			});
			rxfan_set_accel_args();
		},
		::testing::ExitedWithCode(1),
		"Cause: rte_pmd_qdma_get_bar_details failed: err=-19 \\(No such device\\), port=0\n"
		".*stdout: \\[\\] writes: 0\n");
}

} // namespace
