/* --rekey: the card's key changed while traffic flows. The transmit role
 * writes the new key's four words at the moment the option names, as
 * accel.cpp writes the first key, between two bursts, and notes when; the
 * receive roles (verify.cpp) judge by the key in force from then on, with
 * the frames the card classified before the switch and delivered after it
 * allowed, within the bound of the frames that can be in flight at once. */
#include <stdio.h>

#include <rte_cycles.h>

#include "accel.h"
#include "config.h"
#include "ports.h"
#include "qdma_regs.h"
#include "rekey.h"
#include "rxfan.h"
#include "window.h"

struct rxfan_rekey_state rxfan_rekey;

void rxfan_rekey_start(void)
{
	if (!rxfan_cfg.rekey)
		return;
	rxfan_rekey.start_tsc = rte_rdtsc();
	rxfan_rekey.due_tsc = rxfan_rekey.start_tsc + rte_get_tsc_hz() * rxfan_cfg.rekey_ms / 1000;
	if (rxfan_rekey.due_tsc == 0)
		rxfan_rekey.due_tsc = 1;
}

/* What can be in flight at the switch: the window when one is in force,
 * else every descriptor of the transmit ring and of the sixteen receive
 * rings; and on each receive lcore a burst it took off its ring before the
 * writes began and judges after them, which the window counts as received
 * already (a receive lcore that waits for its CPU between the two holds
 * one). */
static uint64_t in_flight_bound(void)
{
	const uint64_t held = (uint64_t)RXFAN_NB_RX_QUEUES * RXFAN_BURST_SIZE;

	if (rxfan_window.size != 0)
		return rxfan_window.size + held;
	return (uint64_t)nb_txd + (uint64_t)RXFAN_NB_RX_QUEUES * nb_rxd + held;
}

void rxfan_rekey_write(uint64_t sent)
{
	struct rte_eth_dev *dev = qdma_port_dev(RXFAN_PORT);

	rxfan_rekey.due_tsc = 0;
	rxfan_rekey.sent_at_switch = sent;
	rxfan_rekey.in_flight_bound = in_flight_bound();
	__atomic_store_n(&rxfan_rekey.begun, true, __ATOMIC_RELEASE);
	for (unsigned int w = 0; w < 4; w++)
		qdma_pci_write_reg(dev, (uint32_t)user_bar_idx, CONTRACT_REG_KEY + 4 * w,
				   rxfan_cfg.rekey_key[w]);
	rxfan_rekey.switch_tsc = rte_rdtsc();
}

bool rxfan_rekey_take_in_flight(void)
{
	uint64_t n = __atomic_load_n(&rxfan_rekey.in_flight, __ATOMIC_RELAXED);

	do {
		if (n >= rxfan_rekey.in_flight_bound)
			return false;
	} while (!__atomic_compare_exchange_n(&rxfan_rekey.in_flight, &n, n + 1, true,
					      __ATOMIC_RELAXED, __ATOMIC_RELAXED));
	return true;
}
