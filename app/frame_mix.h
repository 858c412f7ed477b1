/* --frames and --sizes: the shapes and lengths of the test frames beyond the
 * one 1450-byte TCP/IPv4 frame, which frame i of the 1024 takes, and what a
 * correct card does with each (hashes it, or counts it as an h2c error). */
#ifndef RXFAN_FRAME_MIX_H
#define RXFAN_FRAME_MIX_H

#include <stdbool.h>
#include <stdint.h>

#include <rte_ether.h>
#include <rte_ip.h>
#include <rte_mbuf.h>

#include "rxfan.h"

/* The shapes --frames names, in the order of the report's keys. */
enum rxfan_shape {
	RXFAN_SHAPE_TCP,
	RXFAN_SHAPE_UDP,
	RXFAN_SHAPE_VLAN,
	RXFAN_SHAPE_OPTIONS,
	RXFAN_SHAPE_FRAGMENT,
	RXFAN_SHAPE_OTHER,
	RXFAN_NB_SHAPES
};
#define RXFAN_SHAPE_BIT(s) (1u << (s))
#define RXFAN_SHAPES_ALL ((1u << RXFAN_NB_SHAPES) - 1)

/* The frames a shape stands for: a shape is one kind, or (fragment, other)
 * a kind the card hashes and kinds it drops. Hashed kinds come first. */
enum rxfan_frame_kind {
	RXFAN_KIND_TCP,
	RXFAN_KIND_UDP,
	RXFAN_KIND_VLAN,	 /* one 802.1Q tag, then IPv4 and TCP */
	RXFAN_KIND_OPTIONS,	 /* IPv4 header of 24 to 60 bytes, TCP */
	RXFAN_KIND_FIRST_FRAGMENT, /* MF set, offset 0: hashed with its ports */
	RXFAN_KIND_LATER_FRAGMENT, /* offset above 0: no ports, dropped */
	RXFAN_KIND_ICMP,
	RXFAN_KIND_ARP,
	RXFAN_KIND_IPV6,
	RXFAN_NB_KINDS
};
#define RXFAN_FIRST_UNHASHED_KIND RXFAN_KIND_LATER_FRAGMENT

/* Frame lengths: 64 to 9000, longer than a buffer's room sent chained. */
#define RXFAN_MIN_FRAME_LEN 64
#define RXFAN_MAX_FRAME_LEN 9000
/* imix: 7 of 64 bytes, 4 of 594, 1 of 1518, interleaved. */
#define RXFAN_IMIX_LEN 12

extern const char *const rxfan_shape_names[RXFAN_NB_SHAPES];
extern const uint16_t rxfan_imix[RXFAN_IMIX_LEN];

/* The shape a kind belongs to; whether the card hashes it. */
enum rxfan_shape rxfan_kind_shape(enum rxfan_frame_kind kind);
static inline bool rxfan_kind_hashed(enum rxfan_frame_kind kind)
{
	return kind < RXFAN_FIRST_UNHASHED_KIND;
}

/* Whether --frames and --sizes ask for anything but the one 1450-byte
 * TCP frame, which populate_pkts then builds as it always has. */
bool rxfan_frames_mixed(void);

/* The kind and the length of frame i (0 to 1023) under rxfan_cfg; the
 * flows are picked already. */
enum rxfan_frame_kind rxfan_frame_kind_of(unsigned int frame);
uint32_t rxfan_frame_len_of(unsigned int frame);
/* The mean length of the 1024 frames, at which a pass fills the rings. */
double rxfan_mean_frame_len(void);

/* Builds frame i of a mixed set into m (a buffer from pool, chained with
 * more of them when the frame is longer than a buffer's room): returns 0,
 * or -1 when the pool has no buffer for a segment (m is then as the pool
 * gave it, a chain freed). */
int rxfan_build_mixed_frame(struct rte_mbuf *m, unsigned int frame);

/* Frames of each shape among the first n sent (whole passes of the 1024
 * and the start of the next); and of them, those without a tuple the
 * card hashes. */
void rxfan_sent_by_shape(uint64_t n, uint64_t out[RXFAN_NB_SHAPES]);
uint64_t rxfan_sent_without_tuple(uint64_t n);

/* The shape of a frame's bytes, for the counts by shape of every frame
 * --verify checks: from the first segment alone, where every header of a
 * built frame lies; a frame too short for its headers is "other". */
static inline enum rxfan_shape rxfan_shape_of_bytes(const struct rte_mbuf *m)
{
	const uint8_t *p = rte_pktmbuf_mtod(m, const uint8_t *);
	const uint32_t len = m->data_len;
	uint32_t l3 = RTE_ETHER_HDR_LEN;

	if (len < RTE_ETHER_HDR_LEN + RTE_VLAN_HLEN + 20)
		return RXFAN_SHAPE_OTHER;
	uint16_t type = (uint16_t)(p[12] << 8 | p[13]);
	const bool tagged = type == RTE_ETHER_TYPE_VLAN;
	if (tagged) {
		type = (uint16_t)(p[16] << 8 | p[17]);
		l3 += RTE_VLAN_HLEN;
	}
	if (type != RTE_ETHER_TYPE_IPV4)
		return RXFAN_SHAPE_OTHER;
	const uint8_t *ip = p + l3;
	const uint16_t frag = (uint16_t)(ip[6] << 8 | ip[7]);
	if (frag & (RTE_IPV4_HDR_MF_FLAG | RTE_IPV4_HDR_OFFSET_MASK))
		return RXFAN_SHAPE_FRAGMENT;
	if (ip[9] != IPPROTO_TCP && ip[9] != IPPROTO_UDP)
		return RXFAN_SHAPE_OTHER;
	if (tagged)
		return RXFAN_SHAPE_VLAN;
	if ((ip[0] & 0x0F) > 5)
		return RXFAN_SHAPE_OPTIONS;
	return ip[9] == IPPROTO_UDP ? RXFAN_SHAPE_UDP : RXFAN_SHAPE_TCP;
}

#endif
