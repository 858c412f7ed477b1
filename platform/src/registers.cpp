/* The register layer: the three driver calls the application makes and the
 * semantics of the card's register block with its access trace. */
#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include <rte_ethdev.h>

#include "card.h"
#include "new_file.h"
#include "qdma_regs.h"

// Carries the application's register accesses to the card's state. The BAR lookup attaches the
// card, and until it is attached reads and writes are refused because no handle matches. An
// accepted access runs block_read or block_write under trace_lock and is appended to trace, which
// trace_write later turns into text. A counter reset leaves the producers' counts alone and moves
// the base subtracted from them. Producers read the key and hash length without the lock, so a
// change ends by raising rss_generation, which makes rss_refresh load them again.
RTE_LOG_REGISTER(cardsim_logtype, cardsim, INFO);

namespace cardsim {

card the_card;
// Guards trace and, for the driver calls, the register block; the block_ functions do not take it
// themselves.
std::mutex trace_lock;
std::vector<trace_entry> trace;

/* The handles come from qdma_port_dev(), which is not the stand-in's own
 * (src/qdma_port_dev.c); the card only compares them with its port's. */
static bool handle_is_card(const rte_eth_dev *dev)
{
	return the_card.attached && dev == qdma_port_dev(the_card.port);
}

/* The register shows the low 32 bits of the count since the last reset. */
static uint32_t register_value(const card &c, counter_index i, uint64_t line)
{
	// Unsigned wrap keeps the difference right past 32 bits: a count of 0x100000005 over a base of
	// 0xFFFFFFF0 gives 0x15.
	return (uint32_t)(count_load(c.host, i) + line) - c.regs.base[i];
}

uint32_t counter_value(const card &c, counter_index i)
{
	return register_value(c, i, count_load(c.line, i));
}

/* A c2h counter read, with the line side's frames noted as the value saw
 * them: its share of this counter as used, plus its share of the other c2h
 * counter loaded after it. */
static uint32_t c2h_read(card &c, counter_index i, counter_index other, uint64_t &line_by_read)
{
	uint64_t line = count_load(c.line, i);
	uint32_t value = register_value(c, i, line);
	// The other counter must be loaded after the value is formed, and line itself reused, or the
	// note would not match what the reader was told.
	line_by_read = line + count_load(c.line, other);
	return value;
}

void block_reset(card &c)
{
	register_block &r = c.regs;
	r.control = 0;
	r.hash_len_bits.store(0, std::memory_order_relaxed);
	for (auto &k : r.key)
		k.store(0, std::memory_order_relaxed);
	for (auto &w : r.reserved)
		w = 0;
	r.key_words_written = 0;
	r.key_complete.store(false, std::memory_order_relaxed);
	// counter_value has the old base taken off; adding it back gives the raw total, so the counter
	// then reads 0.
	for (unsigned i = 0; i < 4; i++)
		r.base[i] = counter_value(c, counter_index(i)) + r.base[i];
	// Comes last, with release: a producer that sees the new generation through its acquire load
	// also sees the cleared key and length.
	r.rss_generation.fetch_add(1, std::memory_order_release);
}

/* key-latched's moment: the first frame the card took, from the host or
 * its line side. */
static bool traffic_seen(const card &c)
{
	return count_load(c.host, h2c_packet) + count_load(c.host, c2h_packet) +
		       count_load(c.line, c2h_packet) + count_load(c.line, c2h_error) !=
	       0;
}

static bool in_block(uint32_t bar, uint32_t offset)
{
	return bar == user_bar && offset % 4 == 0 && offset >= reg_h2c_packet &&
	       offset < reg_block_end;
}

void block_write(card &c, uint32_t bar, uint32_t offset, uint32_t value)
{
	register_block &r = c.regs;
	if (!in_block(bar, offset) || offset < reg_control)
		return;	/* counters, other BARs and holes take no writes */
	if (offset == reg_control) {
		if ((r.control & 1) && !(value & 1)) {
			for (unsigned i = 0; i < 4; i++)
				r.base[i] += counter_value(c, counter_index(i));
		}
		r.control = value;
	} else if (offset == reg_hash_len) {
		r.hash_len_bits.store(value, std::memory_order_relaxed);
		r.rss_generation.fetch_add(1, std::memory_order_release);
	} else if (offset < reg_reserved0) {
		if (c.set.fault.kind == fault_kind::key_latched && traffic_seen(c))
			return;
		unsigned word = (offset - reg_key0) / 4;
		r.key[word].store(value, std::memory_order_relaxed);
		r.rss_generation.fetch_add(1, std::memory_order_release);
		r.key_words_written |= 1u << word;
		bool complete = word == n_key_words - 1 &&
				r.key_words_written == (1u << n_key_words) - 1;
		r.key_complete.store(complete, std::memory_order_release);
	} else {
		r.reserved[(offset - reg_reserved0) / 4] = value;
	}
}

uint32_t block_read(card &c, uint32_t bar, uint32_t offset)
{
	const register_block &r = c.regs;
	if (!in_block(bar, offset))
		return 0;
	switch (offset) {
	case reg_h2c_packet:
		return counter_value(c, h2c_packet);
	case reg_h2c_error:
		return counter_value(c, h2c_error);
	case reg_c2h_packet:
		return c2h_read(c, c2h_packet, c2h_error, c.line_by_c2h_packet_read);
	case reg_c2h_error:
		return c2h_read(c, c2h_error, c2h_packet, c.line_by_c2h_error_read);
	case reg_control:
		return r.control;
	case reg_hash_len:
		return r.hash_len_bits.load(std::memory_order_relaxed);
	default:
		break;
	}
	if (offset < reg_reserved0)
		return r.key[(offset - reg_key0) / 4].load(std::memory_order_relaxed);
	return r.reserved[(offset - reg_reserved0) / 4];
}

void trace_write(int fd)
{
	std::lock_guard<std::mutex> g(trace_lock);
	std::string out;
	char line[64];
	for (const trace_entry &e : trace) {
		int n = snprintf(line, sizeof line, "%c %d 0x%03x 0x%08x\n", e.op,
				 (int)e.bar, e.offset, e.value);
		out.append(line, n);
	}
	size_t done;
	if (const int err = write_whole(fd, out.data(), out.size(), &done); err != 0)
		CARD_LOG(ERR, "writing CARDSIM_TRACE failed: %s\n", strerror(err));
}

} // namespace cardsim

using namespace cardsim;

extern "C" {

int rte_pmd_qdma_get_bar_details(int port_id, int32_t *config_bar_idx,
				 int32_t *user_bar_idx, int32_t *bypass_bar_idx)
{
	if (config_bar_idx == nullptr || user_bar_idx == nullptr ||
	    bypass_bar_idx == nullptr) {
		CARD_LOG(ERR, "BAR lookup for port %d: null index pointer\n", port_id);
		return -EINVAL;
	}
	// Checked before the cast to uint16_t, which would turn 65536 into port 0.
	if (port_id < 0 || port_id >= RTE_MAX_ETHPORTS) {
		CARD_LOG(ERR, "BAR lookup: no port %d\n", port_id);
		return -ENODEV;
	}
	int ret = card_attach((uint16_t)port_id);
	if (ret < 0)
		return ret;
	*config_bar_idx = config_bar;
	*user_bar_idx = user_bar;
	*bypass_bar_idx = bypass_bar;
	return 0;
}

void qdma_pci_write_reg(struct rte_eth_dev *dev, uint32_t bar, uint32_t reg,
			uint32_t val)
{
	if (!handle_is_card(dev)) {
		CARD_LOG(ERR, "register write 0x%03x on BAR %u: handle %p is not the card's\n",
			 reg, bar, (void *)dev);
		return;
	}
	// One lock spans the access and its entry, so the trace keeps the order in which accesses took
	// effect. Writes that block_write ignores are traced too.
	std::lock_guard<std::mutex> g(trace_lock);
	block_write(the_card, bar, reg, val);
	trace.push_back({'W', bar, reg, val});
}

uint32_t qdma_pci_read_reg(struct rte_eth_dev *dev, uint32_t bar, uint32_t reg)
{
	if (!handle_is_card(dev)) {
		CARD_LOG(ERR, "register read 0x%03x on BAR %u: handle %p is not the card's\n",
			 reg, bar, (void *)dev);
		// All ones marks a refused handle and leaves no trace entry, whereas an offset outside the
		// block reads 0 and is traced.
		return UINT32_MAX;
	}
	std::lock_guard<std::mutex> g(trace_lock);
	uint32_t val = block_read(the_card, bar, reg);
	trace.push_back({'R', bar, reg, val});
	return val;
}

} /* extern "C" */
