/* Test frames and the hash oracle for the card's tests. */
#include "frames.h"

#include <cstring>

#include <rte_mbuf.h>
#include <rte_thash.h>

namespace cardsim_test {

// Builds frames byte by byte from a frame_shape and computes the Toeplitz hash to expect for a
// tuple. A tuple is three words: source, destination, then both ports with the source port in the
// upper half. shape_of splits one, while words_of and tuple_of rebuild one from text or packet
// bytes.
frame_shape shape_of(const std::array<uint32_t, 3> &t)
{
	frame_shape s;
	s.src = t[0];
	s.dst = t[1];
	s.sport = (uint16_t)(t[2] >> 16);
	s.dport = (uint16_t)t[2];
	return s;
}

std::vector<uint8_t> frame_bytes(const frame_shape &s)
{
	std::vector<uint8_t> f(s.len, 0);
	auto put16 = [&](size_t off, uint16_t v) {
		// A field that would run past the frame's end is dropped, so a small len gives a truncated
		// frame.
		if (off + 2 <= f.size()) {
			f[off] = (uint8_t)(v >> 8);
			f[off + 1] = (uint8_t)v;
		}
	};
	auto put32 = [&](size_t off, uint32_t v) {
		put16(off, (uint16_t)(v >> 16));
		put16(off + 2, (uint16_t)v);
	};
	for (size_t i = 0; i < 12 && i < f.size(); i++)
		f[i] = (uint8_t)(0x10 + i);
	size_t l3 = 14;
	if (s.vlan) {
		put16(12, 0x8100);
		put16(14, 0x0005);
		l3 = 18;
	}
	// The type sits just before the IP header: at offset 12 untagged, at 16 behind the tag.
	put16(l3 - 2, s.ethertype);
	if (l3 < f.size())
		f[l3] = (uint8_t)(s.version << 4 | s.ihl);
	put16(l3 + 2, (uint16_t)(s.len - l3));
	put16(l3 + 6, s.frag);
	if (l3 + 9 < f.size()) {
		f[l3 + 8] = 64;
		f[l3 + 9] = s.proto;
	}
	put32(l3 + 12, s.src);
	put32(l3 + 16, s.dst);
	// ihl counts 4-byte words: 5 puts the ports at 14 + 20 = 34 in an untagged frame, where
	// tuple_of reads them.
	size_t l4 = l3 + 4u * s.ihl;
	put16(l4, s.sport);
	put16(l4 + 2, s.dport);
	for (size_t i = l4 + 4; i < f.size(); i++)
		f[i] = (uint8_t)(i * 7);
	return f;
}

rte_mbuf *make_frame(rte_mempool *pool, const frame_shape &s)
{
	rte_mbuf *m = rte_pktmbuf_alloc(pool);
	if (m == nullptr)
		return nullptr;
	std::vector<uint8_t> f = frame_bytes(s);
	char *p = rte_pktmbuf_append(m, (uint16_t)f.size());
	if (p == nullptr) {
		rte_pktmbuf_free(m);
		return nullptr;
	}
	memcpy(p, f.data(), f.size());
	return m;
}

std::array<uint32_t, 3> words_of(const std::string &record)
{
	std::array<uint32_t, 3> w;
	for (int k = 0; k < 3; k++)
		w[k] = (uint32_t)std::stoul(record.substr(8 * k, 8), nullptr, 16);
	return w;
}

std::array<uint32_t, 3> tuple_of(const rte_mbuf *m)
{
	const uint8_t *f = rte_pktmbuf_mtod(m, const uint8_t *);
	auto word = [f](unsigned at) {
		return (uint32_t)f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
	};
	return {word(26), word(30), word(34)};
}

uint32_t toeplitz(const std::array<uint32_t, 3> &t, unsigned words, const uint8_t *key)
{
	// rte_softrss takes a non-const input, hence the copy; for three words it reads 16 key bytes.
	uint32_t in[3] = {t[0], t[1], t[2]};
	return rte_softrss(in, words, key);
}

std::array<uint8_t, 16> key_bytes(const std::array<uint32_t, 4> &words)
{
	std::array<uint8_t, 16> key;
	// Most significant byte first: 0x6d5a6d5a becomes 6d 5a 6d 5a.
	for (int i = 0; i < 16; i++)
		key[i] = (uint8_t)(words[i / 4] >> (24 - 8 * (i % 4)));
	return key;
}

std::array<uint8_t, 16> symmetric_key()
{
	return key_bytes({rig::key_word, rig::key_word, rig::key_word, rig::key_word});
}

uint32_t symmetric_hash(uint32_t w0, uint32_t w1, uint32_t w2)
{
	return toeplitz({w0, w1, w2}, 3, symmetric_key().data());
}

} // namespace cardsim_test
