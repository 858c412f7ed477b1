/* rxfan accelerator register block: the BAR lookup and the one-time
 * programming of the RSS block at start-up, and the read of its four
 * hardware counters for the statistics screen. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rte_debug.h>
#include <rte_errno.h>

#include "qdma_regs.h"
#include "rxfan.h"

extern "C" {
int32_t config_bar_idx;
int32_t user_bar_idx;
int32_t bypass_bar_idx;
int32_t sent_lock;
}

struct reg_write {
	uint32_t offset;
	uint32_t value;
};

void rxfan_set_accel_args(void)
{
	struct rte_eth_dev *dev;

	sent_lock = 0;
	/* The driver returns a negative errno; one that says only -1 leaves
	 * the cause in rte_errno. */
	int ret = rte_pmd_qdma_get_bar_details(RXFAN_PORT, &config_bar_idx,
					       &user_bar_idx, &bypass_bar_idx);
	if (ret < 0) {
		int err = ret == -1 && rte_errno != 0 ? rte_errno : -ret;

		rte_exit(EXIT_FAILURE,
			 "rte_pmd_qdma_get_bar_details failed: err=%d (%s), port=%u\n",
			 ret, strerror(err), RXFAN_PORT);
	}

	printf("QDMA Config bar idx: %d\n", config_bar_idx);
	printf("QDMA User bar idx: %d\n", user_bar_idx);
	printf("QDMA Bypass bar idx: %d\n", bypass_bar_idx);

	/* The pulse on control clears the card's counters; then the hash
	 * length and the key that the command line set (by default 96 bits,
	 * addresses and ports, and the symmetric key four times over, so that
	 * a flow and its reverse land on one queue), the two fixed words and
	 * the ten zero words. */
	const struct reg_write accel_program[] = {
		{RXFAN_REG_CONTROL, 1},
		{RXFAN_REG_CONTROL, 0},
		{RXFAN_REG_HASH_LEN, rxfan_cfg.hash_len_bits},
		{RXFAN_REG_KEY + 0x0, rxfan_cfg.key[0]},
		{RXFAN_REG_KEY + 0x4, rxfan_cfg.key[1]},
		{RXFAN_REG_KEY + 0x8, rxfan_cfg.key[2]},
		{RXFAN_REG_KEY + 0xC, rxfan_cfg.key[3]},
		{RXFAN_REG_FIXED + 0x0, 0x99968058},
		{RXFAN_REG_FIXED + 0x4, 0x24ECDAAB},
		{RXFAN_REG_ZERO + 0x00, 0},
		{RXFAN_REG_ZERO + 0x04, 0},
		{RXFAN_REG_ZERO + 0x08, 0},
		{RXFAN_REG_ZERO + 0x0C, 0},
		{RXFAN_REG_ZERO + 0x10, 0},
		{RXFAN_REG_ZERO + 0x14, 0},
		{RXFAN_REG_ZERO + 0x18, 0},
		{RXFAN_REG_ZERO + 0x1C, 0},
		{RXFAN_REG_ZERO + 0x20, 0},
		{RXFAN_REG_ZERO + 0x24, 0},
	};
	static_assert(sizeof(accel_program) / sizeof(accel_program[0]) == 19,
		      "the register block takes exactly 19 writes");

	dev = qdma_port_dev(RXFAN_PORT);
	for (const struct reg_write &w : accel_program)
		qdma_pci_write_reg(dev, (uint32_t)user_bar_idx, w.offset,
				   w.value);

	puts("QDMA arg setting done");
}

struct hw_counters rxfan_read_hw_counters(void)
{
	struct rte_eth_dev *dev = qdma_port_dev(RXFAN_PORT);
	uint32_t bar = (uint32_t)user_bar_idx;
	struct hw_counters hw;

	hw.c2h_error = qdma_pci_read_reg(dev, bar, RXFAN_REG_C2H_ERROR);
	hw.c2h_packet = qdma_pci_read_reg(dev, bar, RXFAN_REG_C2H_PACKET);
	hw.h2c_error = qdma_pci_read_reg(dev, bar, RXFAN_REG_H2C_ERROR);
	hw.h2c_packet = qdma_pci_read_reg(dev, bar, RXFAN_REG_H2C_PACKET);
	return hw;
}
