/* Test frames for the card: Ethernet (optionally 802.1Q), IPv4, TCP or UDP,
 * with every field that the card's parser looks at under the test's control. */
#ifndef CARDSIM_TEST_FRAMES_H
#define CARDSIM_TEST_FRAMES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "rig/facts.h"

struct rte_mbuf;
struct rte_mempool;

namespace cardsim_test {

/* By default a frame of rxfan's test flow. */
struct frame_shape {
	uint32_t src = rig::test_flow[0], dst = rig::test_flow[1];
	uint16_t sport = (uint16_t)(rig::test_flow[2] >> 16), dport = (uint16_t)rig::test_flow[2];
	uint16_t ethertype = 0x0800;
	bool vlan = false;
	uint8_t version = 4;
	uint8_t ihl = 5;
	uint8_t proto = 6;
	uint16_t frag = 0x4000;	/* flags and fragment offset field */
	uint16_t len = 1450;	/* whole frame */
};

/* A TCP frame of tuple t: source, destination, ports. */
frame_shape shape_of(const std::array<uint32_t, 3> &t);
std::vector<uint8_t> frame_bytes(const frame_shape &s);
rte_mbuf *make_frame(rte_mempool *pool, const frame_shape &s);

/* The tuple words of a dump-log record: its first 24 hexadecimal digits. */
std::array<uint32_t, 3> words_of(const std::string &record);

/* The tuple of a frame of the default shape but for its addresses and
 * ports (untagged, IPv4 header of 20 bytes), from its first segment. */
std::array<uint32_t, 3> tuple_of(const rte_mbuf *m);

/* Toeplitz oracle straight from DPDK: the first words words of tuple t
 * under key. */
uint32_t toeplitz(const std::array<uint32_t, 3> &t, unsigned words, const uint8_t *key);
/* Four key register words as the 16 key bytes they hold. */
std::array<uint8_t, 16> key_bytes(const std::array<uint32_t, 4> &words);
/* The rig's symmetric key, 16 bytes. */
std::array<uint8_t, 16> symmetric_key();
/* Toeplitz over all three words under the rig's symmetric key. */
uint32_t symmetric_hash(uint32_t w0, uint32_t w1, uint32_t w2);
inline uint32_t symmetric_hash(const std::array<uint32_t, 3> &t)
{
	return symmetric_hash(t[0], t[1], t[2]);
}

} // namespace cardsim_test

#endif
