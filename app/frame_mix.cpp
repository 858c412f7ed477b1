/* The mixed test frames of --frames and --sizes: which kind and length
 * frame i takes, its bytes, the frames of each shape sent, and the shape of
 * a received frame's bytes. Every byte after a frame's headers is drawn
 * from rand(), so that --verify tells the frames apart by their tails. */
#include <stdlib.h>
#include <string.h>

#include <rte_mbuf.h>

#include "config.h"
#include "flows.h"
#include "frame_mix.h"

const char *const rxfan_shape_names[RXFAN_NB_SHAPES] = {
	"tcp", "udp", "vlan", "options", "fragment", "other",
};

static const enum rxfan_shape kind_shape[RXFAN_NB_KINDS] = {
	RXFAN_SHAPE_TCP,      RXFAN_SHAPE_UDP,	    RXFAN_SHAPE_VLAN,
	RXFAN_SHAPE_OPTIONS,  RXFAN_SHAPE_FRAGMENT, RXFAN_SHAPE_FRAGMENT,
	RXFAN_SHAPE_OTHER,    RXFAN_SHAPE_OTHER,    RXFAN_SHAPE_OTHER,
};

/* 7 of 64, 4 of 594, 1 of 1518, spread over the twelve. */
const uint16_t rxfan_imix[RXFAN_IMIX_LEN] = {64, 594, 64, 1518, 64, 594,
					     64, 594, 64, 594, 64, 64};

enum rxfan_shape rxfan_kind_shape(enum rxfan_frame_kind kind)
{
	return kind_shape[kind];
}

bool rxfan_frames_mixed(void)
{
	return rxfan_cfg.shapes != RXFAN_SHAPE_BIT(RXFAN_SHAPE_TCP) || rxfan_cfg.nb_sizes != 1 ||
	       rxfan_cfg.sizes[0] != RXFAN_FRAME_LEN;
}

/* The kinds of the shapes asked for, hashed ones first; returns how many
 * of each. */
static unsigned int kinds_asked(enum rxfan_frame_kind hashed[], unsigned int *nb_hashed,
				enum rxfan_frame_kind dropped[])
{
	unsigned int h = 0, d = 0;

	for (unsigned int k = 0; k < RXFAN_NB_KINDS; k++) {
		const enum rxfan_frame_kind kind = (enum rxfan_frame_kind)k;

		if (!(rxfan_cfg.shapes & RXFAN_SHAPE_BIT(kind_shape[k])))
			continue;
		if (rxfan_kind_hashed(kind))
			hashed[h++] = kind;
		else
			dropped[d++] = kind;
	}
	*nb_hashed = h;
	return d;
}

/* Frame i carries flow f of the N flows for its j-th time in a pass, in
 * the direction of i's parity (rxfan_frame_tuple); without --flows it is
 * flow 0's j-th frame. Where a flow comes often enough in a pass (O times,
 * at least as many as the kinds) it takes every kind in turn, shifted by
 * f so that the kinds meet every length; where it comes fewer times but
 * at least once per hashed kind, its first frames take every hashed kind
 * and the rest the dropped kinds in a turn shifted from flow to flow;
 * where it comes fewer times still, the flows share the kinds out. */
static void flow_turn(unsigned int frame, uint32_t *f, uint32_t *j, uint32_t *times)
{
	if (!rxfan_cfg.flows_both_ways) {
		*f = 0;
		*j = frame;
		*times = RXFAN_NB_TX_PKTS;
		return;
	}
	const uint32_t per_turn = 2 * rxfan_cfg.nb_flows;

	*f = (frame / 2) % rxfan_cfg.nb_flows;
	*j = frame / per_turn;
	/* Whole turns: where 2N does not divide 1024, a last turn is cut
	 * short and not every flow has its frame in it. */
	*times = RXFAN_NB_TX_PKTS / per_turn;
}

enum rxfan_frame_kind rxfan_frame_kind_of(unsigned int frame)
{
	enum rxfan_frame_kind hashed[RXFAN_NB_KINDS], dropped[RXFAN_NB_KINDS];
	unsigned int h;
	const unsigned int d = kinds_asked(hashed, &h, dropped);
	const unsigned int all = h + d;
	uint32_t f, j, times;

	flow_turn(frame, &f, &j, &times);
	if (times >= all || h == 0 || d == 0) {
		const unsigned int at = (j + (times >= all ? f : f * times)) % all;

		return at < h ? hashed[at] : dropped[at - h];
	}
	if (times >= h)
		return j < h ? hashed[(j + f) % h] : dropped[(j - h + f) % d];
	const unsigned int at = (j + f * RTE_MAX(times, 1u)) % all;
	return at < h ? hashed[at] : dropped[at - h];
}

/* Flow f's j-th frame takes length j + 7f in turn: both directions of a
 * flow the same, each flow over as many lengths as it has frames, and the
 * lengths out of step with the kinds, which turn with j + f. */
uint32_t rxfan_frame_len_of(unsigned int frame)
{
	uint32_t f, j, times;

	flow_turn(frame, &f, &j, &times);
	return rxfan_cfg.sizes[(j + 7 * f) % rxfan_cfg.nb_sizes];
}

double rxfan_mean_frame_len(void)
{
	uint64_t bytes = 0;

	for (unsigned int i = 0; i < RXFAN_NB_TX_PKTS; i++)
		bytes += rxfan_frame_len_of(i);
	return (double)bytes / RXFAN_NB_TX_PKTS;
}

static uint8_t *put16(uint8_t *p, uint32_t v)
{
	p[0] = (uint8_t)(v >> 8);
	p[1] = (uint8_t)v;
	return p + 2;
}

static uint8_t *put32(uint8_t *p, uint32_t v)
{
	return put16(put16(p, v >> 16), v & 0xFFFF);
}

/* The Ethernet addresses of every test frame, and the ethertype. */
static uint8_t *ethernet(uint8_t *p, uint16_t type)
{
	static const uint8_t addrs[12] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
					  0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

	memcpy(p, addrs, sizeof(addrs));
	return put16(p + sizeof(addrs), type);
}

/* An IPv4 header of ihl words: its options nops NOPs (at most the option
 * space), then an end-of-list, whose zero pads the rest. */
static uint8_t *ipv4(uint8_t *p, uint32_t ihl, uint32_t total_len, uint16_t flags_frag,
		     uint8_t proto, const uint32_t t[3], uint32_t nops)
{
	const uint32_t opt_len = ihl * 4 - 20;

	p[0] = (uint8_t)(0x40 | ihl);
	p[1] = 0;
	put16(p + 2, total_len);
	put16(p + 4, 0x0100);
	put16(p + 6, flags_frag);
	p[8] = 0x40;
	p[9] = proto;
	put16(p + 10, 0);
	put32(p + 12, t[0]);
	put32(p + 16, t[1]);
	for (uint32_t k = 0; k < opt_len; k++)
		p[20 + k] = k < nops ? 0x01 : 0x00;
	return p + ihl * 4;
}

/* The TCP header of the specified frame from its ports on; the sequence
 * and acknowledgement numbers stay drawn. */
static uint8_t *tcp(uint8_t *p, uint32_t ports)
{
	static const uint8_t tail[8] = {0x50, 0x02, 0x39, 0x08, 0x00, 0x00, 0x00, 0x00};

	put32(p, ports);
	memcpy(p + 12, tail, sizeof(tail));
	return p + 20;
}

static uint8_t *udp(uint8_t *p, uint32_t ports, uint32_t len)
{
	put32(p, ports);
	put16(p + 4, len);
	return put16(p + 6, 0);
}

/* The header lengths of a built frame, as the transmit offloads read them. */
struct header_lens {
	uint16_t l2, l3, l4;
};

/* Writes frame i's headers over the drawn bytes of p (len long). */
static struct header_lens write_headers(uint8_t *p, unsigned int frame, uint32_t len)
{
	const enum rxfan_frame_kind kind = rxfan_frame_kind_of(frame);
	uint32_t t[3], f, j, times;
	uint8_t *l3 = p + RTE_ETHER_HDR_LEN;
	struct header_lens hl = {RTE_ETHER_HDR_LEN, 20, 20};

	rxfan_frame_tuple(frame, t);
	flow_turn(frame, &f, &j, &times);
	switch (kind) {
	case RXFAN_KIND_TCP:
		ethernet(p, RTE_ETHER_TYPE_IPV4);
		tcp(ipv4(l3, 5, len - 14, 0x4000, IPPROTO_TCP, t, 0), t[2]);
		break;
	case RXFAN_KIND_UDP:
		ethernet(p, RTE_ETHER_TYPE_IPV4);
		udp(ipv4(l3, 5, len - 14, 0x4000, IPPROTO_UDP, t, 0), t[2], len - 34);
		hl.l4 = 8;
		break;
	case RXFAN_KIND_VLAN: {
		/* A VLAN id of 1 to 4094 from the flow, the same both ways. */
		const uint32_t vid = 1 + (t[0] ^ t[1] ^ (t[2] >> 16) ^ (t[2] & 0xFFFF)) % 4094;

		put16(ethernet(p, RTE_ETHER_TYPE_VLAN), vid);
		put16(p + 16, RTE_ETHER_TYPE_IPV4);
		tcp(ipv4(p + 18, 5, len - 18, 0x4000, IPPROTO_TCP, t, 0), t[2]);
		hl.l2 = RTE_ETHER_HDR_LEN + RTE_VLAN_HLEN;
		break;
	}
	case RXFAN_KIND_OPTIONS: {
		/* IHL 6 to 15, as many as the length leaves room for. */
		const uint32_t most = RTE_MIN(15u, (len - 14 - 20) / 4);
		const uint32_t ihl = 6 + (j * 3 + f) % (most - 5);

		ethernet(p, RTE_ETHER_TYPE_IPV4);
		tcp(ipv4(l3, ihl, len - 14, 0x4000, IPPROTO_TCP, t, (j + frame) % (ihl * 4 - 19)),
		    t[2]);
		hl.l3 = (uint16_t)(ihl * 4);
		break;
	}
	case RXFAN_KIND_FIRST_FRAGMENT:
		ethernet(p, RTE_ETHER_TYPE_IPV4);
		tcp(ipv4(l3, 5, len - 14, RTE_IPV4_HDR_MF_FLAG, IPPROTO_TCP, t, 0), t[2]);
		break;
	case RXFAN_KIND_LATER_FRAGMENT:
		/* At byte 1480 of the datagram, the last fragment or not. */
		ethernet(p, RTE_ETHER_TYPE_IPV4);
		ipv4(l3, 5, len - 14, (uint16_t)((j % 2 ? RTE_IPV4_HDR_MF_FLAG : 0) | 185),
		     IPPROTO_TCP, t, 0);
		hl.l4 = 0;
		break;
	case RXFAN_KIND_ICMP: {
		ethernet(p, RTE_ETHER_TYPE_IPV4);
		uint8_t *icmp = ipv4(l3, 5, len - 14, 0x4000, IPPROTO_ICMP, t, 0);

		icmp[0] = 8; /* echo request */
		icmp[1] = 0;
		put16(icmp + 2, 0);
		put16(icmp + 4, t[2] >> 16);
		put16(icmp + 6, j & 0xFFFF);
		hl.l4 = 8;
		break;
	}
	case RXFAN_KIND_ARP: {
		static const uint8_t head[8] = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
		static const uint8_t sha[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
		uint8_t *a = ethernet(p, RTE_ETHER_TYPE_ARP);

		memcpy(a, head, sizeof(head));
		memcpy(a + 8, sha, sizeof(sha));
		put32(a + 14, t[0]);
		memset(a + 18, 0, 6);
		put32(a + 24, t[1]);
		hl.l3 = 28;
		hl.l4 = 0;
		break;
	}
	case RXFAN_KIND_IPV6: {
		/* fe80::ADDR both ways, over UDP with the flow's ports. */
		uint8_t *ip6 = ethernet(p, RTE_ETHER_TYPE_IPV6);

		put32(ip6, 0x60000000);
		put16(ip6 + 4, len - 54);
		ip6[6] = IPPROTO_UDP;
		ip6[7] = 64;
		for (unsigned int a = 0; a < 2; a++) {
			uint8_t *addr = ip6 + 8 + 16 * a;

			memset(addr, 0, 16);
			put16(addr, 0xfe80);
			put32(addr + 12, t[a]);
		}
		udp(ip6 + 40, t[2], len - 54);
		hl.l3 = 40;
		hl.l4 = 8;
		break;
	}
	case RXFAN_NB_KINDS:
		break;
	}
	return hl;
}

int rxfan_build_mixed_frame(struct rte_mbuf *m, unsigned int frame)
{
	static uint8_t bytes[RXFAN_MAX_FRAME_LEN];
	const uint32_t len = rxfan_frame_len_of(frame);

	for (uint32_t off = 0; off < len; off++)
		bytes[off] = (uint8_t)rand();
	const struct header_lens hl = write_headers(bytes, frame, len);

	m->l2_len = hl.l2;
	m->l3_len = hl.l3;
	m->l4_len = hl.l4;
	m->next = NULL;
	m->nb_segs = 1;
	m->pkt_len = len;
	struct rte_mbuf *seg = m, *last = NULL;
	for (uint32_t off = 0; off < len;) {
		if (seg == NULL) {
			seg = rte_pktmbuf_alloc(m->pool);
			if (seg == NULL) {
				rte_pktmbuf_free(m->next);
				m->next = NULL;
				m->nb_segs = 1;
				return -1;
			}
			last->next = seg;
			m->nb_segs++;
		}
		const uint32_t n = RTE_MIN(len - off, (uint32_t)rte_pktmbuf_tailroom(seg));

		memcpy(rte_pktmbuf_mtod(seg, uint8_t *), bytes + off, n);
		seg->data_len = (uint16_t)n;
		off += n;
		last = seg;
		seg = NULL;
	}
	return 0;
}

void rxfan_sent_by_shape(uint64_t n, uint64_t out[RXFAN_NB_SHAPES])
{
	uint64_t per_pass[RXFAN_NB_SHAPES] = {}, head[RXFAN_NB_SHAPES] = {};
	const uint64_t rest = n % RXFAN_NB_TX_PKTS;

	for (unsigned int i = 0; i < RXFAN_NB_TX_PKTS; i++) {
		const enum rxfan_shape s = rxfan_frames_mixed()
						   ? kind_shape[rxfan_frame_kind_of(i)]
						   : RXFAN_SHAPE_TCP;

		per_pass[s]++;
		head[s] += i < rest;
	}
	for (unsigned int s = 0; s < RXFAN_NB_SHAPES; s++)
		out[s] = n / RXFAN_NB_TX_PKTS * per_pass[s] + head[s];
}

uint64_t rxfan_sent_without_tuple(uint64_t n)
{
	uint64_t per_pass = 0, head = 0;
	const uint64_t rest = n % RXFAN_NB_TX_PKTS;

	if (!rxfan_frames_mixed())
		return 0;
	for (unsigned int i = 0; i < RXFAN_NB_TX_PKTS; i++) {
		const bool none = !rxfan_kind_hashed(rxfan_frame_kind_of(i));

		per_pass += none;
		head += none && i < rest;
	}
	return n / RXFAN_NB_TX_PKTS * per_pass + head;
}
