/* The register calls as the driver of three_calls.c declares them, in the
 * header that QDMA_DRIVER_HEADER names by default: the types of rxfan's
 * qdma_regs.h, so the build's declaration check passes. Each FAKE_QDMA_*
 * macro, defined for a build of its own, gives the header one fault that
 * the check must catch instead. */
#ifndef RIG_FAKE_RTE_PMD_QDMA_H
#define RIG_FAKE_RTE_PMD_QDMA_H

#include <stdint.h>

#include <ethdev_driver.h>

#ifdef FAKE_QDMA_PORT_ID_U16 /* the BAR lookup takes DPDK's 16-bit port id */
#define FAKE_QDMA_PORT_ID uint16_t
#else
#define FAKE_QDMA_PORT_ID int
#endif

#ifdef FAKE_QDMA_READ_U64 /* the register read returns 64 bits */
#define FAKE_QDMA_READ uint64_t
#else
#define FAKE_QDMA_READ uint32_t
#endif

#ifdef __cplusplus
extern "C" {
#endif

int rte_pmd_qdma_get_bar_details(FAKE_QDMA_PORT_ID port_id, int32_t *config_bar_idx,
				 int32_t *user_bar_idx, int32_t *bypass_bar_idx);
#ifndef FAKE_QDMA_NO_WRITE_REG /* the header does not declare the write */
void qdma_pci_write_reg(struct rte_eth_dev *dev, uint32_t bar, uint32_t reg,
			uint32_t val);
#endif
FAKE_QDMA_READ qdma_pci_read_reg(struct rte_eth_dev *dev, uint32_t bar, uint32_t reg);

#ifdef __cplusplus
}
#endif

#endif
