/* The flow tuple of a received frame (see frame_tuple.h). */
#include <rte_ether.h>
#include <rte_ip.h>
#include <rte_mbuf.h>
#include <rte_prefetch.h>

#include "frame_tuple.h"

/* A tagged Ethernet header, the longest IPv4 header and the two ports: every
 * byte the tuple can depend on. */
#define TUPLE_SPAN (RTE_ETHER_HDR_LEN + RTE_VLAN_HLEN + 60 + 4)

static inline uint32_t be32_at(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static inline bool tuple_of_frame(const struct rte_mbuf *m, uint32_t tuple[3])
{
	uint8_t copy[TUPLE_SPAN];
	const uint32_t len = m->pkt_len < TUPLE_SPAN ? m->pkt_len : TUPLE_SPAN;
	/* In the first segment, as every frame of one segment is, the bytes
	 * are read where they lie; a chain is gathered into the copy. */
	const uint8_t *p = (const uint8_t *)rte_pktmbuf_read(m, 0, len, copy);
	uint32_t l3 = RTE_ETHER_HDR_LEN;

	if (p == NULL || len < RTE_ETHER_HDR_LEN)
		return false;
	uint16_t type = (uint16_t)(p[12] << 8 | p[13]);
	if (type == RTE_ETHER_TYPE_VLAN) {
		if (len < RTE_ETHER_HDR_LEN + RTE_VLAN_HLEN)
			return false;
		type = (uint16_t)(p[16] << 8 | p[17]);
		l3 += RTE_VLAN_HLEN;
	}
	if (type != RTE_ETHER_TYPE_IPV4 || len < l3 + 20)
		return false;

	const uint8_t *ip = p + l3;
	const uint32_t ihl = (ip[0] & 0x0Fu) * 4;
	const uint16_t frag = (uint16_t)(ip[6] << 8 | ip[7]);
	if ((ip[0] >> 4) != 4 || ihl < 20)
		return false;
	/* A later fragment carries no ports; the first one does, whatever
	 * its more-fragments bit says. */
	if ((frag & RTE_IPV4_HDR_OFFSET_MASK) != 0)
		return false;
	if (ip[9] != IPPROTO_TCP && ip[9] != IPPROTO_UDP)
		return false;
	if (len < l3 + ihl + 4)
		return false;

	tuple[0] = be32_at(ip + 12);
	tuple[1] = be32_at(ip + 16);
	tuple[2] = be32_at(ip + ihl);
	return true;
}

extern "C" bool rxfan_tuple_of_frame(const struct rte_mbuf *m, uint32_t tuple[3])
{
	return tuple_of_frame(m, tuple);
}

/* A frame's buffer holds its lengths and data address, which finding its
 * bytes needs first, so the buffers are fetched further ahead than the
 * line of the headers: read one after the other, each frame would wait for
 * two misses in turn. */
#define BUFFER_AHEAD 8
#define HEADERS_AHEAD 4

/* Both lines of the buffer: the second holds the segment chain, which the
 * compare of the bytes and the free after the checks read. */
static inline void prefetch_buffer(const struct rte_mbuf *m)
{
	rte_prefetch0(m);
	rte_prefetch0((const char *)m + RTE_CACHE_LINE_SIZE);
}

/* The first two lines of the frame: its headers, and the first bytes after
 * them, which the check against the frames sent looks up first. */
static inline void prefetch_headers(const struct rte_mbuf *m)
{
	const char *p = rte_pktmbuf_mtod(m, const char *);

	rte_prefetch0(p);
	rte_prefetch0(p + RTE_CACHE_LINE_SIZE);
}

extern "C" void rxfan_tuples_of_burst(struct rte_mbuf *const pkts[], uint16_t n,
				      struct rxfan_burst_tuples *out)
{
	for (uint16_t i = 0; i < n && i < BUFFER_AHEAD; i++)
		prefetch_buffer(pkts[i]);
	for (uint16_t i = 0; i < n && i < HEADERS_AHEAD; i++)
		prefetch_headers(pkts[i]);
	for (uint16_t i = 0; i < n; i++) {
		if (i + BUFFER_AHEAD < n)
			prefetch_buffer(pkts[i + BUFFER_AHEAD]);
		if (i + HEADERS_AHEAD < n)
			prefetch_headers(pkts[i + HEADERS_AHEAD]);
		out->found[i] = tuple_of_frame(pkts[i], out->tuple[i]);
	}
}
