/* Test double of the card's three register calls: a fixed BAR lookup answer,
 * fixed counter values or counters that follow a script of time, and a trace
 * of every access. The device handle comes
 * from the same lookup (qdma_port_dev.c) as beside the stand-in. */
#ifndef RXFAN_REGS_DOUBLE_H
#define RXFAN_REGS_DOUBLE_H

#include <stdint.h>

#include <functional>
#include <vector>

struct rte_eth_dev;

struct reg_access {
	char kind; /* 'W' or 'R' */
	struct rte_eth_dev *dev;
	uint32_t bar;
	uint32_t reg;
	uint32_t value;
	uint64_t tsc;
};

struct regs_double_config {
	int lookup_result = 0;
	int32_t config_bar = 0;
	int32_t user_bar = 2;
	int32_t bypass_bar = 4;
	/* Values of 0x100, 0x104, 0x108, 0x10C. */
	uint32_t counters[4] = {0, 0, 0, 0};
	/* When set, a counter reads as script(offset, seconds since the
	 * reset) instead; called with the double's lock held. */
	std::function<uint32_t(uint32_t reg, double seconds)> script;
};

void regs_double_reset(const regs_double_config &config);
std::vector<reg_access> regs_double_trace();
/* Number of reads of offset reg so far; safe while another thread reads. */
unsigned int regs_double_reads(uint32_t reg);
/* The handle of port 0, which every access of rxfan must name. */
struct rte_eth_dev *regs_double_dev0();

#endif
