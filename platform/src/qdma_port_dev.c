/* The device handle that the register calls of qdma_regs.h take: the one
 * function of that header that the card's driver does not provide. It is a
 * file of its own, not part of the stand-in, so that rxfan's objects link
 * against the stand-in here and against a real driver alike: built with the
 * stand-in by default, and with -DQDMA_PORT_DEV_FROM_DRIVER and the driver's
 * headers beside a real driver. */
#include <stddef.h>
#include <stdint.h>

#ifdef QDMA_PORT_DEV_FROM_DRIVER
/* rte_eth_devices belongs to DPDK's driver interface (symbol version
 * INTERNAL); this file is the only one outside the driver that names it. */
#define ALLOW_INTERNAL_API
#include <ethdev_driver.h>
#else
#include <rte_config.h>
#endif

#include "qdma_regs.h"

#ifdef QDMA_PORT_DEV_FROM_DRIVER

/* The driver's own handle: its entry of the port in DPDK's device table. */
struct rte_eth_dev *qdma_port_dev(uint16_t port_id)
{
	if (port_id >= RTE_MAX_ETHPORTS)
		return NULL;
	return &rte_eth_devices[port_id];
}

#else

/* DPDK 22.11 as Debian ships it installs no ethdev_driver.h, so the device
 * table cannot be named here. The stand-in only needs to tell which port a
 * handle means: it compares the handle with qdma_port_dev() of the port it
 * is attached to and never reads through it. */
static char port_handles[RTE_MAX_ETHPORTS];

struct rte_eth_dev *qdma_port_dev(uint16_t port_id)
{
	if (port_id >= RTE_MAX_ETHPORTS)
		return NULL;
	return (struct rte_eth_dev *)(void *)&port_handles[port_id];
}

#endif
