/* The card's data path: what is delivered where, what the host's frame
 * keeps, which frames are h2c errors, full rings, buffer accounting, held
 * references, indirect frames, frames that wait in the ring for a clone,
 * and the stall, sink and misroute modes. */
#include <cstring>

#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "card_fixture.h"
#include "cardsim.h"

using namespace cardsim_test;

namespace {

using Datapath = CardTest;

TEST_F(Datapath, CloneCarriesHashAndHostFrameIsUntouched)
{
	ASSERT_EQ(attach(), 0);
	program();
	rte_mbuf *m = make_frame(test_pool(), frame_shape{});
	ASSERT_NE(m, nullptr);
	m->hash.rss = 0x12345678;
	std::vector<uint8_t> bytes(rte_pktmbuf_mtod(m, uint8_t *),
				   rte_pktmbuf_mtod(m, uint8_t *) + m->data_len);
	const uint64_t flags = m->ol_flags;
	const uint16_t port = m->port;
	rte_mbuf_refcnt_update(m, 1);	/* keep the frame to look at it */
	ASSERT_EQ(send({m}), 1u);

	auto got = drain(7);
	ASSERT_EQ(got.size(), 1u);
	rte_mbuf *cl = got[0];
	EXPECT_NE(cl, m);
	EXPECT_TRUE(RTE_MBUF_CLONED(cl));
	EXPECT_EQ(rte_mbuf_from_indirect(cl), m) << "shares the host's data";
	EXPECT_TRUE(cl->ol_flags & RTE_MBUF_F_RX_RSS_HASH);
	EXPECT_EQ(cl->hash.rss, symmetric_hash(rig::test_flow));
	EXPECT_EQ(cl->port, 0);
	EXPECT_EQ(cl->pkt_len, 1450u);
	EXPECT_EQ(memcmp(rte_pktmbuf_mtod(cl, uint8_t *), bytes.data(), bytes.size()), 0);

	EXPECT_EQ(m->ol_flags, flags);
	EXPECT_EQ(m->hash.rss, 0x12345678u);
	EXPECT_EQ(m->port, port);
	EXPECT_EQ(rte_mbuf_refcnt_read(m), 2) << "ours and the clone's";
	rte_pktmbuf_free(cl);
	EXPECT_EQ(rte_mbuf_refcnt_read(m), 1);
	EXPECT_EQ(memcmp(rte_pktmbuf_mtod(m, uint8_t *), bytes.data(), bytes.size()), 0);
	rte_pktmbuf_free(m);
}

TEST_F(Datapath, WhatCarriesATupleAndWhatIsAnH2cError)
{
	ASSERT_EQ(attach(), 0);
	program();
	struct row {
		const char *what;
		frame_shape s;
		bool tuple;
	};
	auto shaped = [](auto change) {
		frame_shape s;
		change(s);
		return s;
	};
	const row rows[] = {
		{"TCP", frame_shape{}, true},
		{"UDP", shaped([](frame_shape &s) { s.proto = 17; }), true},
		{"802.1Q tag", shaped([](frame_shape &s) { s.vlan = true; }), true},
		{"IP options", shaped([](frame_shape &s) { s.ihl = 8; }), true},
		{"first fragment", shaped([](frame_shape &s) { s.frag = 0x2000; }), true},
		{"shortest TCP", shaped([](frame_shape &s) { s.len = 38; }), true},
		{"ARP", shaped([](frame_shape &s) { s.ethertype = 0x0806; }), false},
		{"IPv6", shaped([](frame_shape &s) { s.ethertype = 0x86DD; }), false},
		{"two tags", shaped([](frame_shape &s) { s.vlan = true; s.ethertype = 0x8100; }), false},
		{"ICMP", shaped([](frame_shape &s) { s.proto = 1; }), false},
		{"later fragment", shaped([](frame_shape &s) { s.frag = 0x0001; }), false},
		{"later, last fragment", shaped([](frame_shape &s) { s.frag = 0x00B9; }), false},
		{"IHL 4", shaped([](frame_shape &s) { s.ihl = 4; }), false},
		{"version 6", shaped([](frame_shape &s) { s.version = 6; }), false},
		{"ports cut off", shaped([](frame_shape &s) { s.len = 37; }), false},
		{"options cut off", shaped([](frame_shape &s) { s.ihl = 15; s.len = 60; }), false},
		{"runt", shaped([](frame_shape &s) { s.len = 10; }), false},
	};
	for (const row &r : rows) {
		cardsim_counters before = card_counters();
		ASSERT_EQ(send(r.s), 1u) << r.what << ": the card takes every frame";
		cardsim_counters after = card_counters();
		EXPECT_EQ(after.h2c_packet - before.h2c_packet, 1u) << r.what;
		EXPECT_EQ(after.h2c_error - before.h2c_error, r.tuple ? 0u : 1u) << r.what;
		EXPECT_EQ(after.c2h_packet - before.c2h_packet, r.tuple ? 1u : 0u) << r.what;
		unsigned delivered = 0;
		for (unsigned q = 0; q < 16; q++) {
			for (rte_mbuf *m : drain(q)) {
				delivered++;
				EXPECT_EQ(q, symmetric_hash(r.s.src, r.s.dst,
							    (uint32_t)r.s.sport << 16 | r.s.dport) & 15)
					<< r.what;
				rte_pktmbuf_free(m);
			}
		}
		EXPECT_EQ(delivered, r.tuple ? 1u : 0u) << r.what;
	}
}

TEST_F(Datapath, ChainedFrameIsParsedAcrossSegmentsAndClonedWhole)
{
	ASSERT_EQ(attach(), 0);
	program();
	/* The IPv4 header breaks off after its first 10 bytes. */
	std::vector<uint8_t> f = frame_bytes(frame_shape{});
	rte_mbuf *head = rte_pktmbuf_alloc(test_pool()), *tail = rte_pktmbuf_alloc(test_pool());
	ASSERT_TRUE(head && tail);
	memcpy(rte_pktmbuf_append(head, 24), f.data(), 24);
	memcpy(rte_pktmbuf_append(tail, (uint16_t)(f.size() - 24)), f.data() + 24, f.size() - 24);
	ASSERT_EQ(rte_pktmbuf_chain(head, tail), 0);
	ASSERT_EQ(send({head}), 1u);

	auto got = drain(7);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(got[0]->nb_segs, 2);
	EXPECT_EQ(got[0]->pkt_len, f.size());
	std::vector<uint8_t> seen(f.size());
	EXPECT_EQ(memcmp(rte_pktmbuf_read(got[0], 0, (uint32_t)f.size(), seen.data()), f.data(),
			 f.size()), 0);
	EXPECT_EQ(card_counters().h2c_error, 0u);
	rte_pktmbuf_free(got[0]);
}

/* A frame the host sent as a clone of its own is delivered as a clone of
 * the frame that holds the data, and every reference comes back. */
TEST_F(Datapath, IndirectHostFrameIsDeliveredOnTheDataItShares)
{
	ASSERT_EQ(attach(), 0);
	program();
	rte_mbuf *m = make_frame(test_pool(), frame_shape{});
	ASSERT_NE(m, nullptr);
	rte_mbuf *ind = rte_pktmbuf_clone(m, test_pool());
	ASSERT_NE(ind, nullptr);
	ASSERT_EQ(send({ind}), 1u);
	EXPECT_EQ(rte_mbuf_refcnt_read(m), 2) << "ours and the held indirect frame's";

	auto got = drain(7);
	ASSERT_EQ(got.size(), 1u);
	EXPECT_EQ(rte_mbuf_from_indirect(got[0]), m);
	EXPECT_EQ(got[0]->hash.rss, symmetric_hash(rig::test_flow));
	EXPECT_EQ(memcmp(rte_pktmbuf_mtod(got[0], uint8_t *), rte_pktmbuf_mtod(m, uint8_t *),
			 m->data_len), 0);
	EXPECT_EQ(rte_mbuf_refcnt_read(m), 2) << "ours and the delivered clone's";
	rte_pktmbuf_free(got[0]);
	EXPECT_EQ(rte_mbuf_refcnt_read(m), 1);
	rte_pktmbuf_free(m);
}

/* The card makes each clone as its queue hands the frame over. A host that
 * holds every clone it received runs the card out of clone headers: the
 * frames then wait in their ring, counted as delivered, the ring fills and
 * only frames that find it full are c2h errors; once the host lets go,
 * every waiting frame comes out. */
TEST_F(Datapath, FramesWaitInTheRingWhileTheHostHoldsEveryClone)
{
	ASSERT_EQ(attach(), 0);
	program();
	rte_mbuf *m = make_frame(test_pool(), frame_shape{});
	ASSERT_NE(m, nullptr);
	const unsigned room = cardsim_c2h_room(7);
	std::vector<rte_mbuf *> held;
	unsigned sent = 0;
	/* Each round fills queue 7 and takes out what it can; the host's one
	 * frame is offered again and again, with a reference per offer. */
	for (int round = 0; round < 100 && cardsim_c2h_fill(7) == 0; round++) {
		for (unsigned i = 0; i < room; i++) {
			rte_mbuf_refcnt_update(m, 1);
			ASSERT_EQ(rte_eth_tx_burst(0, 0, &m, 1), 1);
			sent++;
		}
		auto got = drain(7);
		held.insert(held.end(), got.begin(), got.end());
	}
	const unsigned waiting = cardsim_c2h_fill(7);
	ASSERT_GT(waiting, 0u) << "the card never ran out of clone headers";
	cardsim_counters c = card_counters();
	EXPECT_EQ(c.c2h_packet, sent);
	EXPECT_EQ(c.c2h_error, 0u);
	EXPECT_EQ(held.size() + waiting, sent);

	/* Past the room that is left, frames find the ring full. */
	for (unsigned i = 0; i < room; i++) {
		rte_mbuf_refcnt_update(m, 1);
		ASSERT_EQ(rte_eth_tx_burst(0, 0, &m, 1), 1);
	}
	EXPECT_EQ(cardsim_c2h_fill(7), room);
	c = card_counters();
	EXPECT_EQ(c.c2h_packet, sent + room - waiting);
	EXPECT_EQ(c.c2h_error, waiting);

	rte_pktmbuf_free_bulk(held.data(), (unsigned)held.size());
	auto rest = drain(7);
	EXPECT_EQ(rest.size(), room);
	for (rte_mbuf *cl : rest)
		EXPECT_EQ(cl->hash.rss, symmetric_hash(rig::test_flow));
	rte_pktmbuf_free_bulk(rest.data(), (unsigned)rest.size());
	EXPECT_EQ(rte_mbuf_refcnt_read(m), 1);
	rte_pktmbuf_free(m);
}

TEST_F(Datapath, FullRingCountsC2hErrorsAndDrainsInOrder)
{
	ASSERT_EQ(attach(), 0);
	program();
	const unsigned room = cardsim_c2h_room(7);
	ASSERT_EQ(room, 1024u) << "the descriptor count of the receive queue";
	ASSERT_EQ(send(frame_shape{}, room + 40), room + 40);
	EXPECT_EQ(cardsim_c2h_fill(7), room);
	cardsim_counters c = card_counters();
	EXPECT_EQ(c.h2c_packet, room + 40);
	EXPECT_EQ(c.c2h_packet, room);
	EXPECT_EQ(c.c2h_error, 40u);
	auto got = drain(7);
	EXPECT_EQ(got.size(), room);
	rte_pktmbuf_free_bulk(got.data(), (unsigned)got.size());
	/* Room again once drained. */
	ASSERT_EQ(send(frame_shape{}, 5), 5u);
	EXPECT_EQ(card_counters().c2h_error, 40u);
}

TEST_F(Datapath, ReceiveHandsOverNoMoreThanTheBurstAsks)
{
	ASSERT_EQ(attach(), 0);
	program();
	ASSERT_EQ(send(frame_shape{}, 50), 50u);
	rte_mbuf *burst[8];
	EXPECT_EQ(rte_eth_rx_burst(0, 7, burst, 8), 8);
	rte_pktmbuf_free_bulk(burst, 8);
	EXPECT_EQ(rte_eth_rx_burst(0, 6, burst, 8), 0);
	EXPECT_EQ(cardsim_c2h_fill(7), 42u);
}

TEST_F(Datapath, HeldFrameStaysValidAcrossRepeatedSends)
{
	ASSERT_EQ(attach(), 0);
	program();
	/* As rxfan's transmit role does: its own reference plus one per offer. */
	rte_mbuf *m = make_frame(test_pool(), frame_shape{});
	ASSERT_NE(m, nullptr);
	std::vector<uint8_t> bytes(rte_pktmbuf_mtod(m, uint8_t *),
				   rte_pktmbuf_mtod(m, uint8_t *) + m->data_len);
	for (int pass = 0; pass < 100; pass++) {
		rte_mbuf_refcnt_update(m, 1);
		ASSERT_EQ(rte_eth_tx_burst(0, 0, &m, 1), 1);
		if (pass % 10 == 9)
			drain_all();
	}
	drain_all();
	EXPECT_EQ(rte_mbuf_refcnt_read(m), 1);
	EXPECT_EQ(memcmp(rte_pktmbuf_mtod(m, uint8_t *), bytes.data(), bytes.size()), 0);
	EXPECT_EQ(m->ol_flags, 0u);
	EXPECT_EQ(card_counters().c2h_packet, 100u);
	rte_pktmbuf_free(m);
}

TEST_F(Datapath, StalledCardTakesNothing)
{
	ASSERT_EQ(attach({{"CARDSIM_H2C_STALL", "1"}}), 0);
	program();
	rte_mbuf *m = make_frame(test_pool(), frame_shape{});
	EXPECT_EQ(rte_eth_tx_burst(0, 0, &m, 1), 0);
	EXPECT_EQ(rte_mbuf_refcnt_read(m), 1) << "still the caller's";
	rte_pktmbuf_free(m);
	cardsim_counters c = card_counters();
	EXPECT_EQ(c.h2c_packet + c.h2c_error + c.c2h_packet + c.c2h_error, 0u);
}

TEST_F(Datapath, SinkTakesAndCountsButDeliversNothing)
{
	ASSERT_EQ(attach({{"CARDSIM_SINK", "1"}}), 0);
	program();
	EXPECT_EQ(send(frame_shape{}, 70), 70u);
	cardsim_counters c = card_counters();
	EXPECT_EQ(c.h2c_packet, 70u);
	EXPECT_EQ(c.c2h_packet, 0u);
	for (unsigned q = 0; q < 16; q++)
		EXPECT_EQ(cardsim_c2h_fill(q), 0u);
	EXPECT_EQ(dump_log(7), "");
}

TEST_F(Datapath, MisrouteSendsEveryNthFrameToTheNextQueue)
{
	ASSERT_EQ(attach({{"CARDSIM_MISROUTE", "3"}}), 0);
	program();
	ASSERT_EQ(send(frame_shape{}, 9), 9u);
	EXPECT_EQ(cardsim_c2h_fill(7), 6u);
	EXPECT_EQ(cardsim_c2h_fill(8), 3u);
	auto got = drain(8);
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[0]->hash.rss & 15, 7u) << "the hash is right, the queue is not";
	rte_pktmbuf_free_bulk(got.data(), 3);
}

} // namespace
