/* rxfan run settings, the quit flag with its signal handler, and the parser of
 * the application's part of the command line. */
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rxfan.h"

volatile bool force_quit;
uint32_t rxfan_enabled_port_mask = 0;
uint32_t rxfan_rx_queue_per_lcore = 1;
uint64_t timer_period = 1; /* seconds until main turns it into TSC cycles */
int32_t mac_updating = 1;
uint16_t nb_rxd = 1024;
uint16_t nb_txd = 1024;
uint32_t rxfan_nb_flows = 0;
const char *rxfan_report_path = NULL;

/* Kept on purpose, never touched here: code linked beside rxfan uses them. */
extern "C" {
int32_t save_fd[RXFAN_NB_SAVE];
struct rte_mbuf *save_mbufs[RXFAN_NB_SAVE];
}

static const char short_options[] = "p:q:T:";

/* getopt_long's results for the long options that take a value: above
 * every character a short option can be. */
enum {
	OPT_FLOWS = 256,
	OPT_REPORT,
};

static const struct option lgopts[] = {
	{"mac-updating", no_argument, &mac_updating, 1},
	{"no-mac-updating", no_argument, &mac_updating, 0},
	{"flows", required_argument, NULL, OPT_FLOWS},
	{"report", required_argument, NULL, OPT_REPORT},
	{NULL, 0, 0, 0},
};

/* Runs in signal context, possibly while another thread is inside stdio, so
 * the line is formatted by hand and leaves in one write(2). */
void signal_handler(int sig)
{
	static const char head[] = "\n\nSignal ";
	static const char tail[] = " received, preparing to exit...\n";
	char line[sizeof(head) + 12 + sizeof(tail)];
	char digits[12];
	size_t len = 0;
	size_t nd = 0;
	unsigned int v;

	if (sig != SIGINT && sig != SIGTERM)
		return;

	v = (unsigned int)sig;
	do {
		digits[nd++] = (char)('0' + v % 10);
		v /= 10;
	} while (v != 0);

	memcpy(line, head, sizeof(head) - 1);
	len = sizeof(head) - 1;
	while (nd > 0)
		line[len++] = digits[--nd];
	memcpy(line + len, tail, sizeof(tail) - 1);
	len += sizeof(tail) - 1;

	ssize_t ignored = write(STDOUT_FILENO, line, len);
	(void)ignored;
	force_quit = true;
}

/* Kept on purpose: "10 default, 86400 maximum" (the default is 1, the cap 86399). */
void print_usage(const char *prgname)
{
	printf("%s [EAL options] -- -p PORTMASK [-q NQ]\n"
	       "  -p PORTMASK: hexadecimal bitmask of ports to configure\n"
	       "  -q NQ: number of queue (=ports) per lcore (default is 1)\n"
	       "  -T PERIOD: statistics will be refreshed each PERIOD seconds (0 to disable, 10 default, 86400 maximum)\n"
	       "  --[no-]mac-updating: Enable or disable MAC addresses updating (enabled by default)\n"
	       "      When enabled:\n"
	       "       - The source MAC address is replaced by the TX port MAC address\n"
	       "       - The destination MAC address is replaced by 02:00:00:00:00:TX_PORT_ID\n"
	       "  --flows N: the test frames carry N flows (1 to 512), each in both directions\n"
	       "  --report FILE: at the end of the run, write its counters and flows to FILE as JSON\n",
	       prgname);
}

/* The number parsers return -1 on a malformed argument: an empty one,
 * or one with anything after the number. */
static int parse_portmask(const char *arg, uint32_t *mask)
{
	char *end = NULL;
	unsigned long v = strtoul(arg, &end, 16);

	if (arg[0] == '\0' || end == NULL || *end != '\0')
		return -1;
	if ((uint32_t)v == 0)
		return -1;
	*mask = (uint32_t)v;
	return 0;
}

static int parse_nqueue(const char *arg, uint32_t *nq)
{
	char *end = NULL;
	unsigned long v = strtoul(arg, &end, 10);

	if (arg[0] == '\0' || end == NULL || *end != '\0')
		return -1;
	if (v < 1 || v >= RXFAN_MAX_RX_PORTS_PER_LCORE)
		return -1;
	*nq = (uint32_t)v;
	return 0;
}

static int parse_timer_period(const char *arg, uint64_t *seconds)
{
	char *end = NULL;
	long v = strtol(arg, &end, 10);

	if (arg[0] == '\0' || end == NULL || *end != '\0')
		return -1;
	if (v < 0 || v >= RXFAN_MAX_TIMER_PERIOD)
		return -1;
	*seconds = (uint64_t)v;
	return 0;
}

static int parse_nb_flows(const char *arg, uint32_t *nb_flows)
{
	char *end = NULL;
	unsigned long v = strtoul(arg, &end, 10);

	if (arg[0] == '\0' || end == NULL || *end != '\0')
		return -1;
	if (v < 1 || v > RXFAN_MAX_FLOWS)
		return -1;
	*nb_flows = (uint32_t)v;
	return 0;
}

int parse_app_args(int argc, char **argv)
{
	char *prgname = argv[0];
	int option_index;
	int opt;
	int ret;

	while ((opt = getopt_long(argc, argv, short_options, lgopts,
				  &option_index)) != -1) {
		const char *error = NULL;

		switch (opt) {
		case 'p':
			if (parse_portmask(optarg, &rxfan_enabled_port_mask) < 0)
				error = "invalid portmask";
			break;
		case 'q':
			if (parse_nqueue(optarg, &rxfan_rx_queue_per_lcore) < 0)
				error = "invalid queue number";
			break;
		case 'T':
			if (parse_timer_period(optarg, &timer_period) < 0)
				error = "invalid timer period";
			break;
		case OPT_FLOWS:
			if (parse_nb_flows(optarg, &rxfan_nb_flows) < 0)
				error = "invalid flow count";
			break;
		case OPT_REPORT:
			if (optarg[0] == '\0')
				error = "invalid report file";
			else
				rxfan_report_path = optarg;
			break;
		case 0:
			break;
		default:
			/* --flows without its value is refused as a bad
			 * count, like any other bad value of it; getopt
			 * leaves the option's value in optopt. */
			if (opt == '?' && optopt == OPT_FLOWS) {
				error = "invalid flow count";
				break;
			}
			print_usage(prgname);
			return -1;
		}
		if (error != NULL) {
			printf("%s\n", error);
			print_usage(prgname);
			return -1;
		}
	}

	if (optind >= 1)
		argv[optind - 1] = prgname;
	ret = optind - 1;
	optind = 1;
	return ret;
}
