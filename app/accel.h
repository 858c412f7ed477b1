/* The card's register block: the BAR lookup, the start-up programming and
 * the reads of its four counters (accel.cpp). */
#ifndef RXFAN_ACCEL_H
#define RXFAN_ACCEL_H

#include <stdint.h>

struct hw_counters {
	uint32_t h2c_packet;
	uint32_t h2c_error;
	uint32_t c2h_packet;
	uint32_t c2h_error;
};

#ifdef __cplusplus
extern "C" {
#endif

/* The BAR indices the driver reported, with C linkage for code linked
 * beside rxfan. */
extern int32_t config_bar_idx;
extern int32_t user_bar_idx;
extern int32_t bypass_bar_idx;

#ifdef __cplusplus
}
#endif

void rxfan_set_accel_args(void);
struct hw_counters rxfan_read_hw_counters(void);

#endif
