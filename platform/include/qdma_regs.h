/* Register access to the card through its DMA-engine driver: the three calls
 * the application makes, plus the lookup of the device handle those calls
 * take. */
#ifndef QDMA_REGS_H
#define QDMA_REGS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct rte_eth_dev;

/* Looks up the card behind ethdev port port_id and fills its three BAR
 * indices. Returns 0, or a negative errno value when port_id is not the card
 * (with the stand-in: not port 0, not a started null device with 16 receive
 * queues and a transmit queue, or a CARDSIM_* setting that is wrong). Made
 * after the port is started and before any traffic. */
int rte_pmd_qdma_get_bar_details(int port_id, int32_t *config_bar_idx,
				 int32_t *user_bar_idx, int32_t *bypass_bar_idx);

/* One 32-bit access to byte offset reg of BAR bar of the card behind dev.
 * Only the handle of the port the lookup succeeded for reaches the card;
 * any other handle changes nothing and reads as 0xFFFFFFFF. */
void qdma_pci_write_reg(struct rte_eth_dev *dev, uint32_t bar, uint32_t reg,
			uint32_t val);
uint32_t qdma_pci_read_reg(struct rte_eth_dev *dev, uint32_t bar, uint32_t reg);

/* The device handle of ethdev port port_id for the two calls above. Not a
 * driver call: it comes from src/qdma_port_dev.c, built beside whichever
 * driver the program links. Against a real driver it is the port's entry of
 * DPDK's device table; beside the stand-in an object of that file's own,
 * never dereferenced as an ethdev. Null for a port id past RTE_MAX_ETHPORTS. */
struct rte_eth_dev *qdma_port_dev(uint16_t port_id);

#ifdef __cplusplus
}
#endif

#endif
