/* In-process view into the card stand-in, for tests and benchmarks: the
 * register access trace, the hardware counters, the attach state and the
 * c2h rings. The application never includes this; a real card has none. */
#ifndef CARDSIM_H
#define CARDSIM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct cardsim_trace_entry {
	char op;		/* 'W' or 'R' */
	uint32_t bar;
	uint32_t offset;
	uint32_t value;		/* written, or returned by the read */
};

struct cardsim_counters {
	uint32_t h2c_packet;
	uint32_t h2c_error;
	uint32_t c2h_packet;
	uint32_t c2h_error;
};

/* One of the CARDSIM_* settings the card reads when it attaches. */
struct cardsim_setting {
	const char *name;
	const char *form;	/* "N" for a decimal number, else what the text names */
	uint64_t min, max;	/* the range of a number */
};
/* Copies setting i of the card's table; returns 0, or -1 when there is no
 * setting i. */
int cardsim_setting_get(size_t i, struct cardsim_setting *setting);

/* One of the faults CARDSIM_FAULT names: NAME, or NAME:<arg> with a
 * decimal argument from min to max. */
struct cardsim_fault {
	const char *name;
	const char *arg;	/* "N" or "Q"; null when the fault takes none */
	uint64_t min, max;
};
/* Copies fault i of the card's table; returns 0, or -1 when there is no
 * fault i. */
int cardsim_fault_get(size_t i, struct cardsim_fault *fault);
/* Copies the 40-byte key the default-key fault hashes with. */
void cardsim_fault_key(uint8_t key[40]);

/* Register accesses since the card attached, in call order. */
size_t cardsim_trace_count(void);
/* Copies entry i; returns 0, or -1 when there is no entry i. */
int cardsim_trace_get(size_t i, struct cardsim_trace_entry *entry);

/* The four counters as the registers would show them, without an access
 * appearing in the trace. */
void cardsim_counters_get(struct cardsim_counters *counters);

/* 1 when this stand-in was built with the RTL engine (Verilator was
 * found), so that CARDSIM_ENGINE=rtl can run; else 0. */
int cardsim_rtl_engine_built(void);

/* The port the card is attached to, or -1. */
int cardsim_attached_port(void);

/* Room and fill of c2h ring queue (0 to 15); 0 when not attached. */
unsigned cardsim_c2h_room(unsigned queue);
unsigned cardsim_c2h_fill(unsigned queue);
/* Frames the card has taken that have not reached their rings yet (with
 * CARDSIM_LATENCY_US); 0 when not attached. */
unsigned cardsim_c2h_in_flight(void);
/* Frames of one source (the host, the line side) in flight at most. */
#define CARDSIM_IN_FLIGHT_MAX 65536u

/* Writes out the buffered dump-log records without closing the logs. Only
 * while no receive lcore is polling. */
void cardsim_dump_flush(void);

/* Detaches the card as if it had never attached: the line side stopped,
 * the dump logs closed, the trace file written, the dump directory's lock
 * released, the callbacks removed, the rings drained and freed. Lets one
 * test process attach with several sets of settings.
 * Returns 0, or a negative errno (not attached, or a dump log that could not
 * be written). Only while no lcore uses the port. */
int cardsim_detach(void);

#ifdef __cplusplus
}
#endif

#endif
