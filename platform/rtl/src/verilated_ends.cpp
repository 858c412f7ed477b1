/* What $finish and $stop do in an RSS engine: mark the context of the
 * thread that runs the engine as finished, and nothing else. Verilator's own
 * versions print to standard output, which belongs to rxfan's lines, end
 * the process on a second $finish (with status 0, as if the run had gone
 * well) and abort it on $stop. The harness (verilated_engine.h) sees the
 * finished context after the cycle and reports the engine as broken, so a
 * user's design never takes the rig down with it. Built into the run-time
 * with VL_USER_FINISH and VL_USER_STOP, which leave these out of
 * verilated.cpp. */
#include <verilated.h>

void vl_finish(const char *, int, const char *) VL_MT_UNSAFE
{
	Verilated::threadContextp()->gotFinish(true);
}

void vl_stop(const char *, int, const char *) VL_MT_UNSAFE
{
	Verilated::threadContextp()->gotError(true);
	Verilated::threadContextp()->gotFinish(true);
}
