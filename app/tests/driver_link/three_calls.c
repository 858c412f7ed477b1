/* A driver of nothing but the three register calls of qdma_regs.h: no card
 * behind any port, no register that takes a write. */
#include <errno.h>

#include "rte_pmd_qdma.h"

int rte_pmd_qdma_get_bar_details(int port_id, int32_t *config_bar_idx,
				 int32_t *user_bar_idx, int32_t *bypass_bar_idx)
{
	(void)port_id;
	(void)config_bar_idx;
	(void)user_bar_idx;
	(void)bypass_bar_idx;
	return -ENODEV;
}

void qdma_pci_write_reg(struct rte_eth_dev *dev, uint32_t bar, uint32_t reg,
			uint32_t val)
{
	(void)dev;
	(void)bar;
	(void)reg;
	(void)val;
}

uint32_t qdma_pci_read_reg(struct rte_eth_dev *dev, uint32_t bar, uint32_t reg)
{
	(void)dev;
	(void)bar;
	(void)reg;
	return UINT32_MAX;
}
