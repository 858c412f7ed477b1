/* The card's RSS engine: the flow tuple of a frame (Ethernet II with at most
 * one 802.1Q tag, IPv4, TCP or UDP) and its Toeplitz hash under the key and
 * input length programmed in the register block (or, under the faults of
 * the key and the length, the key and length such a faulty card uses). */
#include <rte_byteorder.h>
#include <rte_ether.h>
#include <rte_ip.h>
#include <rte_mbuf.h>
#include <rte_thash.h>

#include "card.h"

namespace cardsim {

/* The parser's faults, compiled in only where faulty is set: vlan-blind
 * reads the addresses and ports of a tagged frame where an untagged one
 * has them, ihl-fixed takes the ports 20 bytes into the IPv4 header,
 * udp-blind zeroes a UDP frame's ports (bits of value 0 add nothing to a
 * Toeplitz hash, so the card hashes the addresses alone), frag-hashed
 * lets later fragments through with the payload bytes where the ports
 * would be. */
template <bool faulty>
static __rte_always_inline bool parse_tuple(const rte_mbuf *m, uint32_t tuple[3],
					     uint32_t *ports_end, fault_kind fault)
{
	/* Enough for a tagged Ethernet header, the longest IPv4 header and the
	 * two ports, so that one read covers every field used. */
	uint8_t copy[18 + 60 + 4];
	uint32_t want = m->pkt_len < sizeof copy ? m->pkt_len : sizeof copy;
	const uint8_t *p = (const uint8_t *)rte_pktmbuf_read(m, 0, want, copy);
	if (p == nullptr || want < 14)
		return false;
	uint32_t l3 = 14;
	uint16_t type = (uint16_t)(p[12] << 8 | p[13]);
	if (type == RTE_ETHER_TYPE_VLAN) {
		if (want < 18)
			return false;
		type = (uint16_t)(p[16] << 8 | p[17]);
		l3 = 18;
	}
	if (type != RTE_ETHER_TYPE_IPV4 || want < l3 + 20)
		return false;
	const uint8_t *ip = p + l3;
	uint32_t ihl = (ip[0] & 15u) * 4;
	if ((ip[0] >> 4) != 4 || ihl < 20)
		return false;
	uint16_t frag = (uint16_t)(ip[6] << 8 | ip[7]);
	if ((frag & RTE_IPV4_HDR_OFFSET_MASK) != 0 &&
	    !(faulty && fault == fault_kind::frag_hashed))
		return false;	/* a later fragment carries no ports */
	if (ip[9] != IPPROTO_TCP && ip[9] != IPPROTO_UDP)
		return false;
	if (want < l3 + ihl + 4)
		return false;
	if (faulty && fault == fault_kind::vlan_blind)
		ip = p + 14;
	const uint8_t *l4 = ip + (faulty && fault == fault_kind::ihl_fixed ? 20 : ihl);
	tuple[0] = (uint32_t)ip[12] << 24 | ip[13] << 16 | ip[14] << 8 | ip[15];
	tuple[1] = (uint32_t)ip[16] << 24 | ip[17] << 16 | ip[18] << 8 | ip[19];
	tuple[2] = (uint32_t)l4[0] << 24 | l4[1] << 16 | l4[2] << 8 | l4[3];
	if (faulty && fault == fault_kind::udp_blind && ip[9] == IPPROTO_UDP)
		tuple[2] = 0;
	*ports_end = l3 + ihl + 4;
	return true;
}

bool parse_flow_tuple(const rte_mbuf *m, uint32_t tuple[3])
{
	uint32_t ports_end;
	return parse_tuple<false>(m, tuple, &ports_end, fault_kind::none);
}

bool parse_flow_tuple(const rte_mbuf *m, uint32_t tuple[3], uint32_t *ports_end)
{
	return parse_tuple<false>(m, tuple, ports_end, fault_kind::none);
}

bool parse_flow_tuple_faulty(const rte_mbuf *m, uint32_t tuple[3], fault_kind fault)
{
	uint32_t ports_end;
	return parse_tuple<true>(m, tuple, &ports_end, fault);
}

/* The key word i that the card hashes with: the register's, or the one the
 * faulty card takes in its place. */
static uint32_t key_word(const register_block &regs, fault_kind fault, unsigned i)
{
	const uint8_t *k = published_key + 4 * i;
	switch (fault) {
	case fault_kind::default_key:
		return (uint32_t)k[0] << 24 | k[1] << 16 | k[2] << 8 | k[3];
	case fault_kind::fixed_key:
		return fixed_key_word;
	case fault_kind::key_order:
		return regs.key[n_key_words - 1 - i].load(std::memory_order_relaxed);
	case fault_kind::key_word0:
		return regs.key[0].load(std::memory_order_relaxed);
	default:
		return regs.key[i].load(std::memory_order_relaxed);
	}
}

void rss_refresh(const card &c, producer &p)
{
	const register_block &regs = c.regs;
	uint32_t gen = regs.rss_generation.load(std::memory_order_acquire);
	if (gen == p.rss.generation)
		return;
	p.rss.generation = gen;
	uint32_t bits = regs.hash_len_bits.load(std::memory_order_relaxed);
	fault_kind fault = c.set.fault.kind;
	/* fixed-len ignores the register whatever it holds, so that a value
	 * which turns a correct card's RSS off leaves this one hashing 96. */
	if (fault == fault_kind::fixed_len)
		bits = CONTRACT_HASH_LEN_PORTS;
	p.rss.words = bits == CONTRACT_HASH_LEN_PORTS ? 3 : bits == CONTRACT_HASH_LEN_ADDRS ? 2 : 0;
	if (fault == fault_kind::addr_only && p.rss.words == 3)
		p.rss.words = 2;
	p.rss.hash_len_bits = p.rss.words == 3   ? CONTRACT_HASH_LEN_PORTS
			      : p.rss.words == 2 ? CONTRACT_HASH_LEN_ADDRS
						 : bits;
	/* Register 0x118 holds the first 32 key bits, most significant first,
	 * which is the word order rte_softrss_be expects. */
	for (unsigned i = 0; i < n_key_words; i++)
		p.rss.key[i] = key_word(regs, fault, i);
}

static inline unsigned cache_set(const uint32_t t[3])
{
	return tuple_mix(t) % hash_cache::n_sets;
}

bool rss_hash(producer &p, const uint32_t tuple[3], uint32_t *hash)
{
	if (p.rss.words == 0)
		return false;
	hash_cache::set &s = p.cache.sets[cache_set(tuple)];
	for (unsigned w = 0; w < hash_cache::n_ways; w++) {
		if (s.generation[w] == p.rss.generation && s.tuple[w][0] == tuple[0] &&
		    s.tuple[w][1] == tuple[1] && s.tuple[w][2] == tuple[2]) {
			*hash = s.hash[w];
			return true;
		}
	}
	uint32_t in[3] = {tuple[0], tuple[1], tuple[2]};
	uint32_t h = rte_softrss_be(in, p.rss.words, (const uint8_t *)p.rss.key);
	unsigned w = s.victim;
	s.victim = (w + 1) % hash_cache::n_ways;
	s.tuple[w][0] = tuple[0];
	s.tuple[w][1] = tuple[1];
	s.tuple[w][2] = tuple[2];
	s.hash[w] = h;
	s.generation[w] = p.rss.generation;
	*hash = h;
	return true;
}

} // namespace cardsim
