/* rxfan test frame builder: 1024 buffers, each one 1450-byte TCP/IPv4 SYN
 * frame from a fixed header template, the addresses and ports of its test
 * flow, and a payload drawn from rand(); or, with --frames or --sizes, the
 * mixed frames of frame_mix.cpp. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rte_byteorder.h>
#include <rte_mbuf.h>

#include "flows.h"
#include "frame_mix.h"
#include "frames.h"
#include "ports.h"
#include "rxfan.h"

/* Ethernet, IPv4 up to the header checksum (offsets 0 to 25); the addresses
 * and ports that follow are the frame's flow. The destination is the locally
 * administered unicast address 02:00:00:00:00:00 (port 0 in the
 * 02:00:00:00:00:TX_PORT_ID scheme). Checksums stay 0 and no offload is
 * asked for: the card hashes the tuple and ignores them. */
static const uint8_t frame_head[26] = {
	0x02, 0x00, 0x00, 0x00, 0x00, 0x00, /* destination */
	0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, /* source */
	0x08, 0x00,                         /* IPv4 */
	0x45, 0x00, 0x05, 0x9c,             /* ver/ihl, tos, total length 1436 */
	0x01, 0x00, 0x40, 0x00,             /* id, DF */
	0x40, 0x06, 0x00, 0x00,             /* ttl 64, TCP, checksum */
};

/* Addresses and ports (offsets 26 to 37), in the tuple's word order. */
#define FRAME_TUPLE_OFF 26

/* TCP from the data offset on (offsets 46 to 53); the sequence and
 * acknowledgement numbers before it are left as the buffer held them. */
#define FRAME_TCP_TAIL_OFF 46
static const uint8_t frame_tcp_tail[8] = {
	0x50, 0x02,             /* 20-byte header, SYN */
	0x39, 0x08,             /* window 14600 */
	0x00, 0x00, 0x00, 0x00, /* checksum, urgent pointer */
};

extern "C" int populate_pkts(struct rte_mbuf *pkts[RXFAN_NB_TX_PKTS])
{
	const bool mixed = rxfan_frames_mixed();

	puts("populate_pkts");
	for (unsigned int i = 0; i < RXFAN_NB_TX_PKTS; i++) {
		struct rte_mbuf *m;
		uint8_t *frame;
		uint32_t tuple[3];

		if (rxfan_pktmbuf_pool == NULL) {
			puts("Could not find mempool");
			return -1;
		}
		m = rte_pktmbuf_alloc(rxfan_pktmbuf_pool);
		pkts[i] = m;
		if (m == NULL) {
			puts(" #####Cannot allocate mbuf packet");
			return -1;
		}
		if (mixed) {
			if (rxfan_build_mixed_frame(m, i) < 0) {
				puts(" #####Cannot allocate mbuf packet");
				return -1;
			}
			continue;
		}

		frame = rte_pktmbuf_mtod(m, uint8_t *);
		for (unsigned int off = RXFAN_PAYLOAD_DRAWN_OFF;
		     off < RXFAN_FRAME_LEN; off++)
			frame[off] = (uint8_t)rand();
		memcpy(frame, frame_head, sizeof(frame_head));
		rxfan_frame_tuple(i, tuple);
		for (unsigned int w = 0; w < 3; w++) {
			const rte_be32_t be = rte_cpu_to_be_32(tuple[w]);

			memcpy(frame + FRAME_TUPLE_OFF + 4 * w, &be, sizeof(be));
		}
		memcpy(frame + FRAME_TCP_TAIL_OFF, frame_tcp_tail,
		       sizeof(frame_tcp_tail));

		m->l2_len = RTE_ETHER_HDR_LEN;
		m->l3_len = 20;
		m->l4_len = 20;
		m->next = NULL;
		m->nb_segs = 1;
		m->data_len = RXFAN_FRAME_LEN;
		m->pkt_len = RXFAN_FRAME_LEN;
	}
	return 0;
}
