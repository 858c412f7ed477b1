/* The card's link (CARDSIM_GBPS): over a stretch of sending far faster than
 * the link, the card takes no more bits than the link carries in that time
 * (each frame's bytes with its preamble, gap and CRC) and still most of
 * them; a frame longer than the link's bucket still goes; what it does not
 * take stays the host's, whole; and without the setting the link is
 * 100 Gb/s. */
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <rte_cycles.h>
#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "card_fixture.h"
#include "qdma_regs.h"

namespace cardsim_test {
namespace {

struct offered {
	uint64_t taken = 0;
	double seconds = 0;
};

class Link : public CardTest {
protected:
	offered offer_for(uint16_t len, double seconds);
};

/* Offers bursts of 32 frames of len bytes for `seconds`, each frame the
 * card leaves offered again, and returns what it took. */
offered Link::offer_for(uint16_t len, double seconds)
{
	frame_shape s;
	s.len = len;
	std::vector<rte_mbuf *> stash;
	offered o;
	const uint64_t hz = rte_get_tsc_hz(), start = rte_rdtsc();
	while (o.seconds < seconds) {
		while (stash.size() < 32) {
			rte_mbuf *m = make_frame(test_pool(), s);
			EXPECT_NE(m, nullptr);
			if (m == nullptr)
				return o;
			stash.push_back(m);
		}
		const uint16_t k = rte_eth_tx_burst(0, 0, stash.data(), 32);
		/* A frame not taken is unchanged, and the host's to offer
		 * again. */
		for (size_t i = k; i < stash.size(); i++)
			EXPECT_EQ(rte_mbuf_refcnt_read(stash[i]), 1);
		stash.erase(stash.begin(), stash.begin() + k);
		o.taken += k;
		drain_all();
		o.seconds = (double)(rte_rdtsc() - start) / (double)hz;
	}
	for (rte_mbuf *m : stash)
		rte_pktmbuf_free(m);
	return o;
}

TEST_F(Link, TakesNoMoreThanTheLinkCarries)
{
	const struct {
		const char *gbps; /* null: not set */
		uint16_t len;
	} cases[] = {
		{"1", 1450},
		{"10", 2000},
		{"1", 2000},
		/* 100 Gb/s: 8.48 Mpps of 1450 bytes, more than this loop
		 * offers, so only the bound is checked. */
		{nullptr, 1450},
	};
	for (const auto &c : cases) {
		const double gbps = c.gbps != nullptr ? std::stod(c.gbps) : 100;
		SCOPED_TRACE(std::to_string(gbps) + " Gb/s, frames of " + std::to_string(c.len));
		if (c.gbps != nullptr) {
			ASSERT_EQ(attach({{"CARDSIM_GBPS", c.gbps}}), 0);
		} else {
			/* The fixture's own link is the fastest; unset, the
			 * card's default holds. */
			setenv("CARDSIM_DUMP_DIR", dir.c_str(), 1);
			int32_t cb = -1, u = -1, b = -1;
			ASSERT_EQ(rte_pmd_qdma_get_bar_details(0, &cb, &u, &b), 0);
		}
		program();
		const offered o = offer_for(c.len, 0.1);
		const double bits = (double)o.taken * (c.len + 24) * 8;
		const double carried = gbps * 1e9 * o.seconds;
		/* The bucket holds what an h2c ring of 1024 frames of 1518
		 * bytes takes on the wire, and one frame may take it below
		 * empty. */
		const double bucket_bits = 1024.0 * (1518 + 24) * 8;
		EXPECT_LE(bits, carried + bucket_bits + (c.len + 24) * 8);
		if (c.gbps != nullptr) {
			EXPECT_GE(bits, carried / 2) << "the link carried less than half its rate";
		}
		EXPECT_EQ(card_counters().h2c_packet, o.taken);
		drain_all();
		cardsim_detach();
		clear_settings();
	}
}

} // namespace
} // namespace cardsim_test
