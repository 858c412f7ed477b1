/* rxfan port handling: lcore assignment, the packet pool, bring-up of the
 * enabled ports with 16 receive queues and one transmit queue, the link wait
 * and the close-down. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <rte_cycles.h>
#include <rte_errno.h>
#include <rte_ethdev.h>
#include <rte_lcore.h>
#include <rte_malloc.h>
#include <rte_mbuf.h>

#include "config.h"
#include "linked_globals.h"
#include "ports.h"
#include "quit.h"
#include "rxfan.h"

// Brings the card's port from EAL start to running and back down, with rxfan_cfg.enabled_port_mask
// deciding in each step which ports take part. bring_up_ports makes the packet pool first, because
// bring_up_port hands it to the receive queues, and within a port the order is configure, queue
// set-up, start. wait_for_links then polls the started ports and, like the bring-up, leaves facts
// about port 0 in rxfan_port_facts, which the run report reads. A failed set-up step mostly ends
// the process through rte_exit, so callers get no error to handle.
#define LINK_CHECK_INTERVAL_MS 100
#define LINK_MAX_CHECK_TIME 90

extern "C" {
struct port_counters port_statistics[RXFAN_MAX_PORTS];
struct lcore_ports lcore_queue_conf[RXFAN_MAX_LCORES];
struct rte_mempool *rxfan_pktmbuf_pool = NULL;
}

// The number asked for goes in and the number the device accepts comes out: bring_up_port passes
// both variables by address to be adjusted, and the report prints the result.
uint16_t nb_rxd = 1024;
uint16_t nb_txd = 1024;

struct rxfan_port_facts rxfan_port_facts;
// rte_eth_dev_get_name_by_port takes no buffer size, so the device field must hold the longest
// name ethdev can copy.
static_assert(RTE_ETH_NAME_MAX_LEN <= RXFAN_PORT_NAME_LEN,
	      "a device name fits in the port facts");

struct rte_ether_addr rxfan_ports_eth_addr[RXFAN_MAX_PORTS];

static const struct rte_eth_conf port_conf = {};

// The range test must stay first: shifting a 32-bit value by 32 or more is undefined. With mask
// 0x5, port 2 tests bit 0x4 and is enabled, port 1 tests 0x2 and is not, and port 32 is refused
// before the shift.
bool rxfan_port_enabled(uint32_t mask, uint16_t port)
{
	return port < RXFAN_MASK_PORTS && (mask & (UINT32_C(1) << port)) != 0;
}

unsigned int count_enabled_ports(void)
{
	unsigned int count = 0;
	uint16_t portid;

	RTE_ETH_FOREACH_DEV(portid)
		if (rxfan_port_enabled(rxfan_cfg.enabled_port_mask, portid))
			count++;
	return count;
}

// Fills lcores in ascending id order; the cursor never moves back, so a full or disabled lcore is
// passed for good. With one port per lcore and lcores 0 and 2 enabled, the first enabled port goes
// to lcore 0 and the second to lcore 2. The full test is an equality, which works because counts
// rise by one from zero.
void assign_rx_lcores(void)
{
	unsigned int rx_lcore_id = 0;
	uint16_t portid;

	RTE_ETH_FOREACH_DEV(portid) {
		struct lcore_ports *qconf;

		if (!rxfan_port_enabled(rxfan_cfg.enabled_port_mask, portid))
			continue;
		while (!rte_lcore_is_enabled(rx_lcore_id) ||
		       lcore_queue_conf[rx_lcore_id].rx_port_count ==
			       rxfan_cfg.rx_queue_per_lcore) {
			rx_lcore_id++;
			if (rx_lcore_id >= RXFAN_MAX_LCORES)
				rte_exit(EXIT_FAILURE, "Not enough cores\n");
		}
		qconf = &lcore_queue_conf[rx_lcore_id];
		qconf->rx_ports[qconf->rx_port_count] = portid;
		qconf->rx_port_count++;
		printf("Lcore %u: RX port %u\n", rx_lcore_id, portid);
	}
}

/* The names a real card's report must carry, so that its reader knows which
 * driver and device it came from. */
static void note_port_names(uint16_t portid, const struct rte_eth_dev_info *dev_info)
{
	if (portid != RXFAN_PORT)
		return;
	snprintf(rxfan_port_facts.driver, sizeof(rxfan_port_facts.driver), "%s",
		 dev_info->driver_name != NULL ? dev_info->driver_name : "");
	// On failure the name becomes an empty string, so the report still has a terminated string to
	// print.
	if (rte_eth_dev_get_name_by_port(portid, rxfan_port_facts.device) != 0)
		rxfan_port_facts.device[0] = '\0';
}

static void bring_up_port(uint16_t portid)
{
	// A copy per port, so the offloads added below do not reach the shared template.
	struct rte_eth_conf local_port_conf = port_conf;
	struct rte_eth_dev_info dev_info;
	struct rte_eth_rxconf rxq_conf;
	struct rte_eth_txconf txq_conf;
	int ret;

	printf("Initializing port %u... ", portid);
	fflush(stdout);

	ret = rte_eth_dev_info_get(portid, &dev_info);
	if (ret != 0)
		rte_exit(EXIT_FAILURE,
			 "Error during getting device (port %u) info: %s\n",
			 portid, strerror(-ret));
	note_port_names(portid, &dev_info);

	/* A hash the device reports with each frame is checked by --verify;
	 * ethdev takes the offload only in an RSS receive mode. Other runs ask
	 * the port for nothing more than they always did. */
	if (rxfan_cfg.verify && (dev_info.rx_offload_capa & RTE_ETH_RX_OFFLOAD_RSS_HASH)) {
		local_port_conf.rxmode.mq_mode = RTE_ETH_MQ_RX_RSS;
		local_port_conf.rxmode.offloads |= RTE_ETH_RX_OFFLOAD_RSS_HASH;
	}

	/* Fast free is never requested, even when offered: the transmit role
	 * keeps its own reference on every frame it sends again and again, and
	 * fast free assumes a reference count of one. */

	ret = rte_eth_dev_configure(portid, RXFAN_NB_RX_QUEUES,
				    RXFAN_NB_TX_QUEUES, &local_port_conf);
	if (ret < 0)
		rte_exit(EXIT_FAILURE,
			 "Cannot configure device: err=%d, port=%u\n", ret,
			 portid);

	// Must come before the queue set-ups, which pass the adjusted numbers on.
	ret = rte_eth_dev_adjust_nb_rx_tx_desc(portid, &nb_rxd, &nb_txd);
	if (ret < 0)
		rte_exit(EXIT_FAILURE,
			 "Cannot adjust number of descriptors: err=%d, port=%u\n",
			 ret, portid);

	ret = rte_eth_macaddr_get(portid, &rxfan_ports_eth_addr[portid]);
	if (ret < 0)
		rte_exit(EXIT_FAILURE,
			 "Cannot get MAC address: err=%d, port=%u\n", ret,
			 portid);

	for (uint16_t q = 0; q < RXFAN_NB_RX_QUEUES; q++) {
		fflush(stdout);
		// Driver defaults give the ring thresholds, while the offloads repeat what the port was
		// configured with. All 16 queues draw from the one pool.
		rxq_conf = dev_info.default_rxconf;
		rxq_conf.offloads = local_port_conf.rxmode.offloads;
		ret = rte_eth_rx_queue_setup(portid, q, nb_rxd,
					     rte_eth_dev_socket_id(portid),
					     &rxq_conf, rxfan_pktmbuf_pool);
		if (ret < 0)
			rte_exit(EXIT_FAILURE,
				 "rte_eth_rx_queue_setup:err=%d, port=%u\n",
				 ret, portid);
	}

	fflush(stdout);
	txq_conf = dev_info.default_txconf;
	txq_conf.offloads = local_port_conf.txmode.offloads;
	ret = rte_eth_tx_queue_setup(portid, RXFAN_TX_QUEUE, nb_txd,
				     rte_eth_dev_socket_id(portid), &txq_conf);
	if (ret < 0)
		rte_exit(EXIT_FAILURE,
			 "rte_eth_tx_queue_setup:err=%d, port=%u\n", ret,
			 portid);

	/* Only port 0 is ever enabled; its buffer lives in element 0. */
	/* Set up and never flushed, on purpose: the roles use rte_eth_tx_burst. */
	tx_buffer[0] = (struct rte_eth_dev_tx_buffer *)rte_zmalloc_socket(
		"tx_buffer", RTE_ETH_TX_BUFFER_SIZE(RXFAN_BURST_SIZE), 0,
		rte_eth_dev_socket_id(portid));
	if (tx_buffer[0] == NULL)
		rte_exit(EXIT_FAILURE,
			 "Cannot allocate buffer for tx on queue %u\n", 0u);

	rte_eth_tx_buffer_init(tx_buffer[0], RXFAN_BURST_SIZE);

	// The callback adds to a 64-bit counter through this pointer, so dropped must stay a uint64_t.
	ret = rte_eth_tx_buffer_set_err_callback(
		tx_buffer[0], rte_eth_tx_buffer_count_callback,
		&port_statistics[portid].dropped);
	if (ret < 0)
		rte_exit(EXIT_FAILURE,
			 "Cannot set error callback for tx buffer on queue %u\n",
			 0u);

	// An empty type mask asks the driver to skip packet type parsing. It only saves work, so a
	// refusal is printed and the bring-up goes on.
	ret = rte_eth_dev_set_ptypes(portid, RTE_PTYPE_UNKNOWN, NULL, 0);
	if (ret < 0)
		printf("Port %u, Failed to disable Ptype parsing\n", portid);

	ret = rte_eth_dev_start(portid);
	if (ret < 0)
		rte_exit(EXIT_FAILURE, "rte_eth_dev_start:err=%d, port=%u\n",
			 ret, portid);

	printf("done: \n");
	const uint8_t *mac = rxfan_ports_eth_addr[portid].addr_bytes;
	printf("Port %u, MAC address: %02X:%02X:%02X:%02X:%02X:%02X\n\n",
	       portid, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);

	// Clears the counters of every port, not just this one, so no port may be brought up once the
	// roles are counting.
	memset(port_statistics, 0, sizeof(port_statistics));
}

/* The pool's buffers are what the card writes into and the receive lcores
 * read: on the card's NUMA node. A device whose node is unknown (a virtual
 * one, or a host that does not say) gets the caller's; a caller whose CPUs
 * span nodes has none either (SOCKET_ID_ANY, reported as null). */
static int pool_socket(uint16_t portid)
{
	int socket = rte_eth_dev_is_valid_port(portid) ? rte_eth_dev_socket_id(portid) : -1;

	return socket >= 0 ? socket : (int)rte_socket_id();
}

void bring_up_ports(void)
{
	unsigned int nb_ports_enabled = 0;
	uint16_t portid;

	rxfan_port_facts.pool_socket = pool_socket(RXFAN_PORT);
	rxfan_pktmbuf_pool = rte_pktmbuf_pool_create(
		"mbuf_pool", RXFAN_NB_MBUF, RXFAN_MBUF_CACHE, 0,
		RXFAN_MBUF_DATA_ROOM, rxfan_port_facts.pool_socket);
	if (rxfan_pktmbuf_pool == NULL)
		rte_exit(EXIT_FAILURE, "Cannot init mbuf pool\n");

	if (rte_eth_dev_count_avail() == 0)
		rte_exit(EXIT_FAILURE,
			 "All available ports are disabled. Please set portmask.\n");

	RTE_ETH_FOREACH_DEV(portid) {
		if (!rxfan_port_enabled(rxfan_cfg.enabled_port_mask, portid)) {
			printf("Skipping disabled port %u\n", portid);
			continue;
		}
		nb_ports_enabled++;
		bring_up_port(portid);
	}

	if (nb_ports_enabled == 0)
		rte_exit(EXIT_FAILURE,
			 "All available ports are disabled. Please set portmask.\n");
}

// Polls until every port in the mask is up or time runs out, then makes one more pass that prints
// and records the state. If the links come up in pass 3, pass 4 reports. If they never do, passes
// 0 to 89 each wait 100 ms, about 9 seconds, and pass 90 reports; hence the <= in the loop.
// Quitting early leaves link_up as it was.
void wait_for_links(uint32_t mask)
{
	bool status_due = false;
	uint16_t portid;

	printf("\nChecking link status");
	fflush(stdout);
	for (unsigned int count = 0; count <= LINK_MAX_CHECK_TIME; count++) {
		bool all_up = true;

		if (force_quit)
			return;
		RTE_ETH_FOREACH_DEV(portid) {
			struct rte_eth_link link;
			int ret;

			if (force_quit)
				return;
			if (!rxfan_port_enabled(mask, portid))
				continue;
			memset(&link, 0, sizeof(link));
			ret = rte_eth_link_get_nowait(portid, &link);
			// A failed query counts as not up, but the remaining ports are still queried.
			if (ret < 0) {
				all_up = false;
				if (status_due)
					printf("Port %u link get failed: %s\n",
					       portid, rte_strerror(-ret));
				continue;
			}
			if (status_due) {
				if (portid == RXFAN_PORT) {
					// A link that is up at an unknown speed is recorded as not up, so the report
					// writes null instead of the placeholder value.
					rxfan_port_facts.link_up =
						link.link_status &&
						link.link_speed != RTE_ETH_SPEED_NUM_UNKNOWN;
					rxfan_port_facts.link_speed_mbps = link.link_speed;
				}
				if (link.link_status)
					printf("Port%d Link Up. Speed %u Mbps - %s\n",
					       portid, link.link_speed,
					       link.link_duplex ==
							       RTE_ETH_LINK_FULL_DUPLEX
						       ? "full-duplex"
						       : "half-duplex");
				else
					printf("Port %d Link Down\n", portid);
				continue;
			}
			// One port down is enough to need another pass, so the rest are not asked.
			if (link.link_status == RTE_ETH_LINK_DOWN) {
				all_up = false;
				break;
			}
		}
		if (status_due)
			return;
		if (!all_up) {
			printf(".");
			fflush(stdout);
			rte_delay_ms(LINK_CHECK_INTERVAL_MS);
		}
		if (all_up || count == LINK_MAX_CHECK_TIME - 1) {
			status_due = true;
			printf("done\n");
		}
	}
}

void close_ports(void)
{
	uint16_t portid;

	RTE_ETH_FOREACH_DEV(portid) {
		if (!rxfan_port_enabled(rxfan_cfg.enabled_port_mask, portid))
			continue;
		printf("Closing port %d...", portid);
		fflush(stdout);
		// ethdev requires a port to be stopped before it is closed. The report reads the card's
		// counters before this point.
		rte_eth_dev_stop(portid);
		rte_eth_dev_close(portid);
		printf(" Done\n");
	}
}
