/* Port bring-up for the in-process tests. */
#include "rig/card_port.h"

#include <cstdio>
#include <string>

#include <rte_errno.h>
#include <rte_ethdev.h>

namespace rig {

static constexpr uint16_t ring_size = 1024;

// ethdev wants this order: configure fixes the queue counts, each queue is then set up, and start
// comes last. A failure returns at once and leaves the port as far as it got.
int bring_up_card_port(uint16_t port, rte_mempool *pool, uint16_t rx_queues)
{
	// Zeroed, so ethdev is asked for no RSS mode and no offloads.
	const struct rte_eth_conf conf = {};
	const int socket = rte_eth_dev_socket_id(port);
	// Only negative values are failures; rte_strerror takes the positive errno, hence the sign
	// change.
	auto failed = [port](int ret, const std::string &call) {
		if (ret < 0)
			fprintf(stderr, "bring_up_card_port: port %u: %s: %s\n", port, call.c_str(),
				rte_strerror(-ret));
		return ret < 0;
	};
	int ret = rte_eth_dev_configure(port, rx_queues, 1, &conf);
	if (failed(ret, "rte_eth_dev_configure"))
		return ret;
	for (uint16_t q = 0; q < rx_queues; q++) {
		ret = rte_eth_rx_queue_setup(port, q, ring_size, socket, nullptr, pool);
		if (failed(ret, "rte_eth_rx_queue_setup of queue " + std::to_string(q)))
			return ret;
	}
	ret = rte_eth_tx_queue_setup(port, 0, ring_size, socket, nullptr);
	if (failed(ret, "rte_eth_tx_queue_setup"))
		return ret;
	ret = rte_eth_dev_start(port);
	return failed(ret, "rte_eth_dev_start") ? ret : 0;
}

} // namespace rig
