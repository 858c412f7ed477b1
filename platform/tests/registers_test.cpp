/* The register layer and the register block: lookup and indices, counter
 * reset on the falling edge only, read-only counters, stored words, accesses
 * that must change nothing, and the trace in process and on file. */
#include <rte_mbuf.h>

#include "card_fixture.h"
#include "cardsim.h"
#include "qdma_regs.h"
#include "rig/text.h"

using namespace cardsim_test;

namespace {

// Drives the card through register accesses and test frames, then checks what the registers, rings
// and trace show. Each test attaches the card first; those that need RSS on then call program,
// after which make_traffic moves the counters by a known {5, 2, 3, 0}. The results of now are
// compared whole, so a change in any one counter shows.
struct counters {
	uint32_t h2c_packet, h2c_error, c2h_packet, c2h_error;
	bool operator==(const counters &o) const = default;
};

class Registers : public CardTest {
protected:
	// Braced initialisation fixes the order of the four reads; each goes through the register
	// layer and so enters the trace too.
	counters now() { return {read_reg(0x100), read_reg(0x104), read_reg(0x108), read_reg(0x10C)}; }
	/* 3 frames that hash, 2 that carry no tuple. */
	void make_traffic()
	{
		send(frame_shape{}, 3);
		frame_shape arp;
		arp.ethertype = 0x0806;
		send(arp, 2);
	}
};

TEST_F(Registers, LookupFillsIndicesOnceAndOnlyForPortZero)
{
	int32_t c = -1, u = -1, b = -1;
	ASSERT_EQ(attach(), 0);
	EXPECT_EQ(rte_pmd_qdma_get_bar_details(0, &c, &u, &b), 0);
	EXPECT_EQ((std::vector<int32_t>{c, u, b}), (std::vector<int32_t>{0, 2, 4}));
	EXPECT_EQ(cardsim_attached_port(), 0);
	// Back to -1, so that an index written by any of the three failing calls would show.
	c = u = b = -1;
	EXPECT_EQ(rte_pmd_qdma_get_bar_details(1, &c, &u, &b), -ENODEV);
	EXPECT_EQ(rte_pmd_qdma_get_bar_details(-1, &c, &u, &b), -ENODEV);
	EXPECT_EQ(rte_pmd_qdma_get_bar_details(0, nullptr, &u, &b), -EINVAL);
	EXPECT_EQ((std::vector<int32_t>{c, u, b}), (std::vector<int32_t>{-1, -1, -1}));
	EXPECT_EQ(cardsim_attached_port(), 0);
}

TEST_F(Registers, PowerOnStateIsZeroAndFramesGoToQueueZero)
{
	ASSERT_EQ(attach(), 0);
	for (uint32_t off = 0x100; off < 0x158; off += 4)
		EXPECT_EQ(read_reg(off), 0u) << std::hex << off;
	ASSERT_EQ(send(frame_shape{}, 2), 2u);
	auto got = drain(0);
	EXPECT_EQ(got.size(), 2u);
	for (rte_mbuf *m : got) {
		// The hash length at 0x114 is still 0, which leaves RSS off: queue 0 and no hash flag.
		EXPECT_FALSE(m->ol_flags & RTE_MBUF_F_RX_RSS_HASH);
		rte_pktmbuf_free(m);
	}
}

TEST_F(Registers, CountersClearOnFallingEdgeOfResetOnly)
{
	ASSERT_EQ(attach(), 0);
	program();
	make_traffic();
	const counters full{5, 2, 3, 0};
	ASSERT_EQ(now(), full);

	struct step {
		uint32_t control;
		bool cleared;
	};
	/* Rising edge, held high, other bits: nothing. 1 -> 0 clears; 0 -> 0
	 * and 2 -> 0 (bit 0 was low) do not. */
	const step steps[] = {{1, false}, {1, false}, {3, false}, {0, true},
			      {0, false}, {2, false}, {0, false}};
	for (const step &s : steps) {
		// Fresh frames before every write keep the counters above zero, so a wrong clear can't
		// pass unnoticed.
		make_traffic();
		counters before = now();
		write_reg(0x110, s.control);
		counters after = now();
		if (s.cleared)
			EXPECT_EQ(after, (counters{0, 0, 0, 0})) << "control " << s.control;
		else
			EXPECT_EQ(after, before) << "control " << s.control;
	}
	/* After a reset the counters count on from zero. */
	make_traffic();
	// The clear came at the fourth step; the three rounds after it and this one make 4 x {5, 2, 3,
	// 0}.
	EXPECT_EQ(now(), (counters{20, 8, 12, 0}));
}

TEST_F(Registers, CountersCannotBeWritten)
{
	ASSERT_EQ(attach(), 0);
	program();
	make_traffic();
	counters before = now();
	for (uint32_t off : {0x100u, 0x104u, 0x108u, 0x10Cu})
		write_reg(off, 0xDEADBEEF);
	EXPECT_EQ(now(), before);
}

TEST_F(Registers, ConfigurationWordsReadBack)
{
	ASSERT_EQ(attach(), 0);
	// Each word holds its own offset, such as 0xA5000118 at 0x118, so a write that lands in a
	// neighbour is caught on reading back.
	for (uint32_t off = 0x114; off < 0x158; off += 4)
		write_reg(off, 0xA5000000u | off);
	for (uint32_t off = 0x114; off < 0x158; off += 4)
		EXPECT_EQ(read_reg(off), 0xA5000000u | off) << std::hex << off;
}

TEST_F(Registers, OtherBarsAndBadOffsetsChangeNothing)
{
	ASSERT_EQ(attach(), 0);
	program();
	struct access {
		uint32_t bar, off;
	};
	// Valid offsets on the wrong bars, then on bar 2 misaligned offsets and ones outside 0x100 to
	// 0x154, including the words right next to that range.
	const access cases[] = {
		{0, 0x114}, {4, 0x114}, {1, 0x110}, {3, 0x118}, {0, 0x100},
		{2, 0x115}, {2, 0x112}, {2, 0x0FC}, {2, 0x158}, {2, 0x1000},
		{2, 0xFFFFFFFC}, {2, 0x000},
	};
	for (const access &a : cases) {
		write_reg(a.off, 1, a.bar);
		EXPECT_EQ(read_reg(a.off, a.bar), 0u) << a.bar << " " << std::hex << a.off;
	}
	EXPECT_EQ(read_reg(0x114), 96u);
	EXPECT_EQ(read_reg(0x110), 0u);
	for (uint32_t off = 0x118; off < 0x128; off += 4)
		EXPECT_EQ(read_reg(off), rig::key_word);
	/* RSS still on: the test flow still lands on queue 7. */
	ASSERT_EQ(send(frame_shape{}), 1u);
	auto got = drain(7);
	EXPECT_EQ(got.size(), 1u);
	rte_pktmbuf_free_bulk(got.data(), (unsigned)got.size());
}

TEST_F(Registers, HandleOfAnotherPortReachesNothing)
{
	ASSERT_EQ(attach(), 0);
	qdma_pci_write_reg(qdma_port_dev(1), 2, 0x114, 96);
	// A foreign or null handle reads as all ones, unlike a bad offset on the card's own handle,
	// which reads as 0.
	EXPECT_EQ(qdma_pci_read_reg(qdma_port_dev(1), 2, 0x114), UINT32_MAX);
	EXPECT_EQ(qdma_pci_read_reg(nullptr, 2, 0x114), UINT32_MAX);
	EXPECT_EQ(read_reg(0x114), 0u);
	EXPECT_EQ(cardsim_trace_count(), 1u) << "only the card's own read is traced";
	EXPECT_EQ(qdma_port_dev(RTE_MAX_ETHPORTS), nullptr);
}

TEST_F(Registers, TraceRecordsEveryAccessInOrderAndIsWrittenOnDetach)
{
	std::string path = dir + "/trace";
	ASSERT_EQ(attach({{"CARDSIM_TRACE", path}}), 0);
	program();
	send(frame_shape{}, 2);
	read_reg(0x10C);
	read_reg(0x108);
	read_reg(0x104);
	read_reg(0x100);
	// A write to bar 0 leaves the register alone, yet it is traced and makes the last line.
	write_reg(0x114, 64, 0);

	std::string expect =
		"W 2 0x110 0x00000001\nW 2 0x110 0x00000000\nW 2 0x114 0x00000060\n"
		"W 2 0x118 0x6d5a6d5a\nW 2 0x11c 0x6d5a6d5a\nW 2 0x120 0x6d5a6d5a\n"
		"W 2 0x124 0x6d5a6d5a\nW 2 0x128 0x99968058\nW 2 0x12c 0x24ecdaab\n";
	for (uint32_t off = 0x130; off <= 0x154; off += 4) {
		char line[32];
		snprintf(line, sizeof line, "W 2 0x%03x 0x00000000\n", off);
		expect += line;
	}
	expect += "R 2 0x10c 0x00000000\nR 2 0x108 0x00000002\n"
		  "R 2 0x104 0x00000000\nR 2 0x100 0x00000002\nW 0 0x114 0x00000040\n";

	ASSERT_EQ(cardsim_trace_count(), 24u);
	cardsim_trace_entry e;
	// Entries 0 to 18 are program's writes and 19 is the read of 0x10C, so 20 is the read of
	// 0x108, which counted the two frames. Index 24 is one past the end.
	ASSERT_EQ(cardsim_trace_get(20, &e), 0);
	EXPECT_EQ(e.op, 'R');
	EXPECT_EQ(e.offset, 0x108u);
	EXPECT_EQ(e.value, 2u);
	EXPECT_EQ(cardsim_trace_get(24, &e), -1);

	EXPECT_EQ(rig::read_file(path), "") << "written at the end, not before";
	drain_all();
	ASSERT_EQ(cardsim_detach(), 0);
	EXPECT_EQ(rig::read_file(path), expect);
}

} // namespace
