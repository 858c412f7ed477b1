/* rxfan's quit flag and the signal handler that raises it on SIGINT and
 * SIGTERM; every loop of the application polls the flag, and each role
 * notes when it saw it. */
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <rte_cycles.h>

#include "quit.h"

volatile bool force_quit;

/* When the first role saw the quit flag; 0: none has. */
static uint64_t quit_seen_tsc;

void rxfan_quit_seen(void)
{
	uint64_t none = 0;

	__atomic_compare_exchange_n(&quit_seen_tsc, &none, rte_rdtsc(), false,
				    __ATOMIC_RELAXED, __ATOMIC_RELAXED);
}

uint64_t rxfan_quit_seen_tsc(void)
{
	return __atomic_load_n(&quit_seen_tsc, __ATOMIC_RELAXED);
}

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
