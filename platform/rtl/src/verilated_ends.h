/* How a Verilated RSS engine ended itself, as verilated_ends.cpp records it
 * for the harness (verilated_engine.h): what it ran ($finish, $stop, $fatal
 * or a region that did not settle) and where. verilated.cpp is built with
 * this file included first, so that its VL_PRINTF is ours. */
#ifndef CARDSIM_VERILATED_ENDS_H
#define CARDSIM_VERILATED_ENDS_H

#ifdef __cplusplus
#include <stdexcept>
#include <string>

/* The text of the last end of an engine run on this thread ("" when none),
 * taken: the next engine starts with none. */
std::string rss_engine_take_end();

/* What vl_fatal throws: Verilator calls it when the model cannot go on (a
 * region that does not settle in 100 passes, a combinational loop), and
 * its own version aborts the process. The harness catches it around the
 * model's eval. */
struct rss_engine_fatal : std::runtime_error {
	using std::runtime_error::runtime_error;
};

void rss_engine_printf(const char *format, ...)
	__attribute__((format(printf, 1, 2)));
#endif

#endif
