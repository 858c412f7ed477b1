/* A process that attaches the card, sends frames of the test flow, drains
 * them and then ends in the way argv[1] names ("return", "exit", "rte_exit",
 * "cleanup"), so that a test can see what the card leaves behind at each
 * kind of end. Exits with 3 when the card does not attach. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <rte_eal.h>
#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "frames.h"
#include "qdma_regs.h"
#include "rig/card_port.h"
#include "rig/eal.h"
#include "rig/facts.h"

int main(int argc, char **argv)
{
	if (argc != 3) {
		fprintf(stderr, "usage: %s return|exit|rte_exit|cleanup frames\n", argv[0]);
		return 2;
	}
	std::string mode = argv[1];
	unsigned frames = (unsigned)atoi(argv[2]);
	rig::EalOptions eal;
	eal.vdevs = {"net_null0,no-rx=1"};
	if (rig::start_eal(eal) < 0)
		return 2;
	rte_mempool *pool = rte_pktmbuf_pool_create("probe_pool", 4095, 0, 0, 2176, 0);
	if (pool == nullptr || rig::bring_up_card_port(0, pool) != 0)
		return 2;
	int32_t c, u, b;
	if (rte_pmd_qdma_get_bar_details(0, &c, &u, &b) != 0)
		return 3;
	rte_eth_dev *dev = qdma_port_dev(0);
	qdma_pci_write_reg(dev, u, 0x114, 96);
	for (uint32_t off = 0x118; off < 0x128; off += 4)
		qdma_pci_write_reg(dev, u, off, rig::key_word);
	for (unsigned i = 0; i < frames; i++) {
		rte_mbuf *m = cardsim_test::make_frame(pool, cardsim_test::frame_shape{});
		if (m == nullptr || rte_eth_tx_burst(0, 0, &m, 1) != 1)
			return 4;
		rte_mbuf *rx[32];
		uint16_t n = rte_eth_rx_burst(0, 7, rx, 32);
		rte_pktmbuf_free_bulk(rx, n);
	}
	qdma_pci_read_reg(dev, u, 0x108);
	if (mode == "exit")
		exit(0);
	if (mode == "rte_exit")
		rte_exit(EXIT_FAILURE, "probe ends through rte_exit\n");
	if (mode == "cleanup") {
		rte_eth_dev_stop(0);
		rte_eth_dev_close(0);
		rte_eal_cleanup();
	}
	return 0;
}
