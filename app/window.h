/* --window and --rate: the transmit role's closed loop and pacing
 * (window.cpp). */
#ifndef RXFAN_WINDOW_H
#define RXFAN_WINDOW_H

#include <stdbool.h>
#include <stdint.h>

#include <rte_common.h>

#include "rxfan.h"

struct rxfan_window_outcome {
	uint32_t size;	      /* in force */
	uint64_t full_waits;  /* times the sender found the window full */
	uint64_t stalls;      /* times it gave the outstanding frames up */
	uint64_t given_up;    /* frames given up as unaccounted */
	uint64_t unaccounted; /* at the end: neither received nor counted lost */
};
extern struct rxfan_window_outcome rxfan_window;
/* Frames of the test flows received, per queue, counted by the receive
 * roles with --window when they read the tuples anyway (--verify or
 * --capture); one writer each. */
struct own_received {
	uint64_t n;
} __rte_cache_aligned;
extern struct own_received rxfan_own_received[RXFAN_NB_RX_QUEUES];
extern bool rxfan_count_own;
/* A window or a rate is in force: the transmit role asks the gate. */
extern bool rxfan_gate_on;
/* A stall of the window this long, full and with no frame accounted for,
 * gives the outstanding frames up. On a host of two CPUs with every lcore
 * on them, a receive role may wait tens of milliseconds for its CPU. */
#define RXFAN_WINDOW_STALL_MS 200
/* With --window auto, its size from the ring size nb_rxd; on the main
 * lcore after bring-up. */
void rxfan_window_prepare(void);
/* On the transmit lcore: the start of traffic, before its first frame;
 * the frames that may go now, at most want (0: none, after a short wait);
 * the k sent; the end of its sending. */
void rxfan_gate_start(void);
uint16_t rxfan_gate_room(uint64_t sent, uint16_t want);
void rxfan_gate_sent(uint16_t k);
void rxfan_gate_end(void);
/* At the end, once the roles have returned: what stays unaccounted. */
void rxfan_window_finish(void);
/* The frames sent a second over the traffic time. */
double rxfan_offered_pps(void);

#endif
