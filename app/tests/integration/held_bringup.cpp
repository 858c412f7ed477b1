/* Linked into a copy of rxfan for the test of a signal during the port
 * bring-up: the bring-up stops after its first line ("Initializing port
 * 0... "), at the port's configuration (rte_eth_dev_configure, wrapped at
 * link time), until a signal has raised the quit flag, so that the signal
 * lands there however late the test sees the line. rxfan itself has no such
 * hold. */
#include <stdio.h>

#include <rte_cycles.h>
#include <rte_ethdev.h>

#include "quit.h"
#include "rxfan.h"

/* Long enough for any loaded host to deliver the signal; a run that never
 * gets one goes on, and the test sees its frames sent. */
#define HOLD_MS 60000

extern "C" int __real_rte_eth_dev_configure(uint16_t port, uint16_t nb_rx, uint16_t nb_tx,
					    const struct rte_eth_conf *conf);

extern "C" int __wrap_rte_eth_dev_configure(uint16_t port, uint16_t nb_rx, uint16_t nb_tx,
					    const struct rte_eth_conf *conf)
{
	for (unsigned int ms = 0; !force_quit && ms < HOLD_MS; ms++)
		rte_delay_us_sleep(1000);
	if (!force_quit)
		fprintf(stderr, "held bring-up: no signal within %u ms; going on\n", HOLD_MS);
	return __real_rte_eth_dev_configure(port, nb_rx, nb_tx, conf);
}
