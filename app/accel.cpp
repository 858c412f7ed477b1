/* rxfan accelerator register block: the BAR lookup and the one-time
 * programming of the RSS block at start-up, and the read of its four
 * hardware counters for the statistics screen. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rte_debug.h>
#include <rte_errno.h>

#include "accel.h"
#include "config.h"
#include "linked_globals.h"
#include "qdma_regs.h"
#include "rxfan.h"

extern "C" {
int32_t config_bar_idx;
int32_t user_bar_idx;
int32_t bypass_bar_idx;
}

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
	struct contract_reg_write accel_program[CONTRACT_NB_PROGRAM_WRITES];

	contract_program_writes(rxfan_cfg.key, rxfan_cfg.hash_len_bits, accel_program);
	dev = qdma_port_dev(RXFAN_PORT);
	for (const struct contract_reg_write &w : accel_program)
		qdma_pci_write_reg(dev, (uint32_t)user_bar_idx, w.offset,
				   w.value);

	puts("QDMA arg setting done");
}

struct hw_counters rxfan_read_hw_counters(void)
{
	struct rte_eth_dev *dev = qdma_port_dev(RXFAN_PORT);
	uint32_t bar = (uint32_t)user_bar_idx;
	struct hw_counters hw;

	hw.c2h_error = qdma_pci_read_reg(dev, bar, CONTRACT_REG_C2H_ERROR);
	hw.c2h_packet = qdma_pci_read_reg(dev, bar, CONTRACT_REG_C2H_PACKET);
	hw.h2c_error = qdma_pci_read_reg(dev, bar, CONTRACT_REG_H2C_ERROR);
	hw.h2c_packet = qdma_pci_read_reg(dev, bar, CONTRACT_REG_H2C_PACKET);
	return hw;
}
