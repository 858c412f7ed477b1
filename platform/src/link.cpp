/* The card's link to the host: the card takes frames no faster than its
 * link carries them, counting each frame's bytes with its preamble,
 * inter-frame gap and CRC, as a TSC token bucket of bit times kept by the
 * transmit callback. Frames past the budget are not taken: the transmit
 * call returns fewer, as a full h2c ring would make it. */
#include <algorithm>

#include <rte_cycles.h>
#include <rte_mbuf.h>

#include "card.h"

namespace cardsim {

uint32_t link_gbps(const settings &s)
{
	if (s.gbps != 0)
		return s.gbps;
	return s.sink ? 0 : default_gbps;
}

void link_pacer_init(link_pacer &lp, uint32_t gbps)
{
	lp = link_pacer{};
	if (gbps == 0)
		return;
	lp.bits_per_s = (uint64_t)gbps * 1000000000u;
	lp.hz = rte_get_tsc_hz();
	/* 12.6 Mbit times a TSC of 5 GHz: 6.3e16, well within 63 bits. */
	lp.credit_max = (int64_t)(link_ring_frames * (link_frame_bytes + wire_overhead_bytes) * 8 *
				  lp.hz);
	lp.credit = lp.credit_max;
	lp.last_tsc = rte_rdtsc();
}

uint16_t link_admit(link_pacer &lp, rte_mbuf *const pkts[], uint16_t n)
{
	if (lp.bits_per_s == 0)
		return n;
	const uint64_t now = rte_rdtsc();
	/* No more refill than fills the bucket, so that the product stays
	 * within 64 bits after any pause. */
	const uint64_t to_full = (uint64_t)(lp.credit_max - lp.credit) / lp.bits_per_s + 1;
	const uint64_t elapsed = std::min(now - lp.last_tsc, to_full);
	lp.last_tsc = now;
	lp.credit = std::min(lp.credit + (int64_t)(elapsed * lp.bits_per_s), lp.credit_max);
	uint16_t k = 0;
	while (k < n && lp.credit > 0) {
		const uint64_t bits = ((uint64_t)pkts[k]->pkt_len + wire_overhead_bytes) * 8;
		lp.credit -= (int64_t)(bits * lp.hz);
		k++;
	}
	return k;
}

} // namespace cardsim
