/* rxfan entry: EAL start, command line, the report file and the test flows,
 * port bring-up, register programming, the per-lcore roles, the report and
 * the close-down, in that order. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <rte_cycles.h>
#include <rte_debug.h>
#include <rte_eal.h>

#include "accel.h"
#include "args.h"
#include "capture.h"
#include "flows.h"
#include "idle.h"
#include "ports.h"
#include "print_flows.h"
#include "quit.h"
#include "report.h"
#include "roles.h"
#include "rxfan.h"
#include "verify.h"
#include "window.h"

int main(int argc, char **argv)
{
	int ret;

	/* The signal line bypasses stdio; with line buffering on a pipe too,
	 * every finished line is out before it, as on a terminal. */
	setvbuf(stdout, NULL, _IOLBF, 0);

	/* Before the EAL makes its packet memory. */
	rxfan_check_args_early(argc, argv);
	rxfan_print_flows_early(argc, argv);
	ret = rte_eal_init(argc, argv);
	if (ret < 0)
		rte_exit(EXIT_FAILURE, "Invalid EAL arguments\n");
	argc -= ret;
	argv += ret;

	force_quit = false;
	signal(SIGINT, signal_handler);
	signal(SIGTERM, signal_handler);

	ret = parse_app_args(argc, argv);
	if (ret < 0)
		rte_exit(EXIT_FAILURE, "Invalid RXFAN arguments\n");
	rxfan_report_begin();
	rxfan_capture_begin();
	rxfan_pick_flows();
	if (rxfan_cfg.verify)
		rxfan_verify_prepare();

	printf("MAC updating %s\n", rxfan_cfg.mac_updating ? "enabled" : "disabled");

	/* The screen counts the period in cycles; the seconds stay as the
	 * command line gave them, for the report. */
	rxfan_cfg.timer_period = rxfan_cfg.period_s * rte_get_tsc_hz();

	/* The application drives the card on port 0 alone. */
	if (rxfan_cfg.enabled_port_mask & ~UINT32_C(1))
		rte_exit(EXIT_FAILURE, "Invalid portmask; possible (0x%x)\n", 1);

	if (count_enabled_ports() % 2 != 0)
		printf("Notice: odd number of ports in portmask.\n");

	assign_rx_lcores();
	bring_up_ports();
	wait_for_links(rxfan_cfg.enabled_port_mask);
	rxfan_set_accel_args();
	/* Both size themselves from the receive rings as the port set them. */
	rxfan_idle_prepare();
	rxfan_window_prepare();

	rxfan_capture_start();
	ret = run_lcore_roles();
	/* Every record is in its log, synced, before the report counts them. */
	rxfan_capture_end();
	/* A run that was asked for a report and has none did not succeed. */
	if (rxfan_report_end() < 0 && ret == 0)
		ret = EXIT_FAILURE;

	close_ports();
	printf("Bye...\n");
	return ret;
}
