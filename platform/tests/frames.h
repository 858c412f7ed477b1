/* Test frames for the card: Ethernet (optionally 802.1Q), IPv4, TCP or UDP,
 * with every field that the card's parser looks at under the test's control. */
#ifndef CARDSIM_TEST_FRAMES_H
#define CARDSIM_TEST_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

struct rte_mbuf;
struct rte_mempool;

namespace cardsim_test {

struct frame_shape {
	uint32_t src = 0xC0A80000, dst = 0xC0A80001;
	uint16_t sport = 1000, dport = 80;
	uint16_t ethertype = 0x0800;
	bool vlan = false;
	uint8_t version = 4;
	uint8_t ihl = 5;
	uint8_t proto = 6;
	uint16_t frag = 0x4000;	/* flags and fragment offset field */
	uint16_t len = 1450;	/* whole frame */
};

std::vector<uint8_t> frame_bytes(const frame_shape &s);
rte_mbuf *make_frame(rte_mempool *pool, const frame_shape &s);

/* The tuple words as the dump log holds them. */
std::string record_of(uint32_t w0, uint32_t w1, uint32_t w2);

/* Toeplitz oracle over the rig's symmetric key, straight from DPDK. */
uint32_t symmetric_hash(uint32_t w0, uint32_t w1, uint32_t w2);

} // namespace cardsim_test

#endif
