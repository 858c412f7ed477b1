/* rxfan's quit flag, its signal handler, and the moment a role first saw
 * the flag (quit.cpp). */
#ifndef RXFAN_QUIT_H
#define RXFAN_QUIT_H

#include <stdbool.h>
#include <stdint.h>

/* The quit flag: cleared at start-up, set by signal_handler alone. */
extern volatile bool force_quit;

void signal_handler(int sig);

/* Called by a role on its way out once it has seen the quit flag; the first
 * call of the run counts. */
void rxfan_quit_seen(void);
/* The TSC of that first call; 0 while no role has seen the flag. */
uint64_t rxfan_quit_seen_tsc(void);

#endif
