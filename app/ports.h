/* Port 0's bring-up and close-down, its lcores and queues, its counters and
 * what the report tells of it (ports.cpp). */
#ifndef RXFAN_PORTS_H
#define RXFAN_PORTS_H

#include <stdbool.h>
#include <stdint.h>

#include <rte_ether.h>

#include "rxfan.h"

struct rte_mempool;

struct port_counters {
	uint64_t sent;
	uint64_t received[RXFAN_NB_RX_QUEUES];
	uint64_t dropped;
} __rte_cache_aligned;

struct lcore_ports {
	uint32_t rx_port_count;
	uint32_t rx_ports[RXFAN_MAX_RX_PORTS_PER_LCORE];
} __rte_cache_aligned;

#ifdef __cplusplus
extern "C" {
#endif

/* Visible by name, with C linkage, to code linked into the program beside
 * the application. */
extern struct port_counters port_statistics[RXFAN_MAX_PORTS];
extern struct lcore_ports lcore_queue_conf[RXFAN_MAX_LCORES];
extern struct rte_mempool *rxfan_pktmbuf_pool;

#ifdef __cplusplus
}
#endif

/* Descriptors per receive queue and of the transmit queue, as the device
 * adjusted them at bring-up. */
extern uint16_t nb_rxd;
extern uint16_t nb_txd;

/* Port 0 as it was set up, for the report: its driver and device names
 * from the bring-up, and the link speed the link wait printed. */
#define RXFAN_PORT_NAME_LEN 64
struct rxfan_port_facts {
	char driver[RXFAN_PORT_NAME_LEN];
	char device[RXFAN_PORT_NAME_LEN];
	bool link_up;		  /* seen up, at a known speed, by the link wait */
	uint32_t link_speed_mbps; /* when link_up */
	int pool_socket;	  /* NUMA socket of the packet pool; -1: any */
};
extern struct rxfan_port_facts rxfan_port_facts;

extern struct rte_ether_addr rxfan_ports_eth_addr[RXFAN_MAX_PORTS];

bool rxfan_port_enabled(uint32_t mask, uint16_t port);
unsigned int count_enabled_ports(void);
void assign_rx_lcores(void);
void bring_up_ports(void);
void wait_for_links(uint32_t mask);
void close_ports(void);

#endif
