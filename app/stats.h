/* The statistics role's screen (stats.cpp). */
#ifndef RXFAN_STATS_H
#define RXFAN_STATS_H

#include <stdint.h>

uint64_t stats_step_cycles(uint64_t tsc_hz);
void stats_loop(void);
void draw_stats_screen(void);

#endif
