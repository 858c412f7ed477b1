/* The least of the ethdev_driver.h that a real driver's build provides: the
 * device record and DPDK's device table, enough for the driver branch of
 * qdma_port_dev.c to compile. The record's contents are not DPDK's; nothing
 * reads through a handle in the link test. */
#ifndef RIG_FAKE_ETHDEV_DRIVER_H
#define RIG_FAKE_ETHDEV_DRIVER_H

#include <rte_ethdev.h>

struct rte_eth_dev {
	void *data;
};

extern struct rte_eth_dev rte_eth_devices[];

#endif
