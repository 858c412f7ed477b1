/* Test double of the card's register calls (see regs_double.h). */
#include "regs_double.h"

#include <mutex>

#include <rte_cycles.h>

#include "qdma_regs.h"

namespace {
// One lock covers the configuration, the trace and the reset time, so a test can read them while
// another thread accesses registers. It is not recursive: a script, which runs with it held, must
// not call regs_double_trace, regs_double_reads or the register calls.
std::mutex lock;
regs_double_config config;
std::vector<reg_access> trace;
uint64_t reset_tsc;
}

void regs_double_reset(const regs_double_config &c)
{
	std::lock_guard<std::mutex> g(lock);
	config = c;
	trace.clear();
	reset_tsc = rte_rdtsc();
}

std::vector<reg_access> regs_double_trace()
{
	std::lock_guard<std::mutex> g(lock);
	return trace;
}

unsigned int regs_double_reads(uint32_t reg)
{
	std::lock_guard<std::mutex> g(lock);
	unsigned int n = 0;
	for (const reg_access &a : trace)
		if (a.kind == 'R' && a.reg == reg)
			n++;
	return n;
}

struct rte_eth_dev *regs_double_dev0()
{
	return qdma_port_dev(0);
}

extern "C" int rte_pmd_qdma_get_bar_details(int port_id, int32_t *config_bar_idx,
					    int32_t *user_bar_idx,
					    int32_t *bypass_bar_idx)
{
	std::lock_guard<std::mutex> g(lock);
	// A negative lookup_result is the answer for any port; otherwise a port other than 0 gets -19.
	// Either way the three outputs stay unwritten.
	if (port_id != 0 || config.lookup_result < 0)
		return config.lookup_result < 0 ? config.lookup_result : -19;
	*config_bar_idx = config.config_bar;
	*user_bar_idx = config.user_bar;
	*bypass_bar_idx = config.bypass_bar;
	return config.lookup_result;
}

extern "C" void qdma_pci_write_reg(struct rte_eth_dev *dev, uint32_t bar,
				   uint32_t reg, uint32_t val)
{
	std::lock_guard<std::mutex> g(lock);
	trace.push_back({'W', dev, bar, reg, val, rte_rdtsc()});
}

extern "C" uint32_t qdma_pci_read_reg(struct rte_eth_dev *dev, uint32_t bar,
				      uint32_t reg)
{
	std::lock_guard<std::mutex> g(lock);
	uint32_t v = 0;
	// Only the four aligned counter offsets have a value: 0x108 gives index (0x108 - 0x100) / 4 =
	// 2. Other offsets read as 0, and a write is traced but never changes a later read.
	if (reg >= 0x100 && reg <= 0x10C && reg % 4 == 0)
		v = config.script ? config.script(reg, (double)(rte_rdtsc() - reset_tsc) /
							       (double)rte_get_tsc_hz())
				  : config.counters[(reg - 0x100) / 4];
	trace.push_back({'R', dev, bar, reg, v, rte_rdtsc()});
	return v;
}
