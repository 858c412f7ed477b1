/* rxfan statistics role (lcore 16): redraws the screen of software and card
 * counters once every rxfan_cfg.timer_period TSC cycles. */
#include <inttypes.h>
#include <stdio.h>

#include <rte_cycles.h>

#include "accel.h"
#include "config.h"
#include "idle.h"
#include "ports.h"
#include "quit.h"
#include "rxfan.h"
#include "stats.h"
#include "verify.h"

#define US_PER_S 1000000
#define STATS_STEP_US 100

uint64_t stats_step_cycles(uint64_t tsc_hz)
{
	return (tsc_hz + US_PER_S - 1) / US_PER_S * STATS_STEP_US;
}

/* The counters are read without a lock: each has one writer and is an
 * aligned 64-bit word, so every read is whole; the totals are fresh reads and
 * may run ahead of the lines above them. */
void draw_stats_screen(void)
{
	static const char clr[] = {27, '[', '2', 'J', '\0'};
	static const char top_left[] = {27, '[', '1', ';', '1', 'H', '\0'};
	uint64_t total_packets_sent = 0;
	uint64_t total_packets_rx = 0;
	uint64_t total_packets_dropped = 0;
	struct hw_counters hw;

	/* Holding stdio's lock for the whole report keeps lines that other
	 * lcores print (the frame builder's, for one) out of the screen. */
	flockfile(stdout);
	printf("%s%s", clr, top_left);
	printf("\nPort statistics ====================================");

	for (unsigned int portid = 0; portid < RXFAN_MASK_PORTS; portid++) {
		const struct port_counters *st = &port_statistics[portid];

		if ((rxfan_cfg.enabled_port_mask & (UINT32_C(1) << portid)) == 0)
			continue;
		printf("\nStatistics for port %u ------------------------------"
		       "\nPackets sent (queue %2d): %13" PRIu64,
		       portid, 0, st->sent);
		for (int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
			printf("\nPackets received (queue %2d): %9" PRIu64, q,
			       st->received[q]);
		printf("\nPackets dropped: %21" PRIu64, st->dropped);

		for (int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
			total_packets_rx += st->received[q];
		total_packets_dropped += st->dropped;
		total_packets_sent += st->sent;
	}

	hw = rxfan_read_hw_counters();

	printf("\nAggregate statistics ==============================="
	       "\nTotal packets sent: %18" PRIu64
	       "\nTotal packets received: %14" PRIu64
	       "\nTotal packets dropped: %15" PRIu64
	       "\nHardware h2c packet: %17" PRIu64
	       "\nHardware h2c error: %18" PRIu64
	       "\nHardware c2h packet: %17" PRIu64
	       "\nHardware c2h error: %18" PRIu64,
	       total_packets_sent, total_packets_rx, total_packets_dropped,
	       (uint64_t)hw.h2c_packet, (uint64_t)hw.h2c_error,
	       (uint64_t)hw.c2h_packet, (uint64_t)hw.c2h_error);
	puts("\n====================================================");
	if (rxfan_cfg.verify)
		rxfan_verify_draw_block();
	fflush(stdout);
	funlockfile(stdout);
}

void stats_loop(void)
{
	const uint64_t step = stats_step_cycles(rte_get_tsc_hz());
	uint64_t prev_tsc = 0;
	uint64_t timer_tsc = 0;

	while (!force_quit) {
		const uint64_t cur_tsc = rte_rdtsc();
		const uint64_t diff_tsc = cur_tsc - prev_tsc;

		if (diff_tsc <= step) {
			rxfan_idle_stats_pause();
			continue;
		}
		if (rxfan_cfg.timer_period != 0) {
			timer_tsc += diff_tsc;
			if (timer_tsc >= rxfan_cfg.timer_period) {
				draw_stats_screen();
				timer_tsc = 0;
			}
		}
		prev_tsc = cur_tsc;
	}
	rxfan_quit_seen();
}
