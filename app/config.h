/* What the command line set (rxfan_cfg, filled by args.cpp's option table):
 * one field per setting, each holding its default until an option changes it. */
#ifndef RXFAN_CONFIG_H
#define RXFAN_CONFIG_H

#include <stdbool.h>
#include <stdint.h>

#include "rxfan.h"

/* --idle: what a receive role does while its queue is empty. */
enum rxfan_idle_mode {
	RXFAN_IDLE_POLL = 0, /* busy-polls, for hosts with a CPU per lcore */
	RXFAN_IDLE_SLEEP,    /* polls while frames come, sleeps briefly once they stop */
};

/* --idle's values, by mode. */
#define RXFAN_NB_IDLE_MODES 2
extern const char *const rxfan_idle_mode_names[RXFAN_NB_IDLE_MODES];

/* The largest --window; --rate's range. */
#define RXFAN_WINDOW_MAX 1048576
#define RXFAN_RATE_MAX 1000000000

/* Each field is filled by one row of the option table in args.cpp and
 * holds the value in force. Written on the main lcore before the roles
 * start, read by them afterwards. */
struct rxfan_config {
	uint32_t enabled_port_mask = 0;  /* -p: bit p set, port p enabled */
	uint32_t rx_queue_per_lcore = 1; /* -q: enabled ports per lcore */
	uint64_t period_s = 1;           /* -T: statistics period, seconds */
	uint64_t timer_period = 0;       /* the same in TSC cycles, set by main */
	int32_t mac_updating = 1;        /* --[no-]mac-updating: reported only */
	uint32_t nb_flows = 1;           /* --flows */
	bool flows_both_ways = false;    /* --flows given: frames alternate direction */
	const char *report_path = NULL;  /* --report; NULL: no report */
	/* --key: the card's hash key, key[0] written to 0x118 (its first 32
	 * bits); --hash-len: the bits of the tuple it hashes. */
	uint32_t key[4] = {RXFAN_KEY_WORD, RXFAN_KEY_WORD, RXFAN_KEY_WORD, RXFAN_KEY_WORD};
	uint32_t hash_len_bits = RXFAN_HASH_LEN_BITS;
	bool drain = false; /* --drain: the close-down waits for the card */
	const char *capture_dir = NULL; /* --capture; NULL: no capture */
	uint32_t capture_max = RXFAN_CAPTURE_MAX_DEFAULT; /* --capture-max: records per queue */
	bool verify = false; /* --verify: the receive roles check every frame */
	enum rxfan_idle_mode idle = RXFAN_IDLE_POLL; /* --idle */
	/* --window: frames sent and not yet received or counted lost by the
	 * card; 0, open loop. With window_auto the size comes from the
	 * receive rings at bring-up and window holds it from then on. */
	uint32_t window = 0;
	bool window_auto = false;
	uint64_t rate_pps = 0; /* --rate: frames a second offered; 0, unpaced */
	/* --frames: a bit per shape of frame_mix.h (tcp alone, the frame
	 * as specified, by default); frames_all: given as "all". */
	uint32_t shapes = 1;
	bool frames_all = false;
	/* --sizes: the frame lengths, taken in turn; sizes_imix: given as
	 * "imix", which nb_sizes and sizes spell out. */
	uint16_t sizes[RXFAN_MAX_SIZES] = {RXFAN_FRAME_LEN};
	uint32_t nb_sizes = 1;
	bool sizes_imix = false;
	/* --rekey SECONDS:W0,W1,W2,W3: after rekey_ms of traffic the transmit
	 * role writes rekey_key, in the order of key; rekey false: never. */
	bool rekey = false;
	uint64_t rekey_ms = 0;
	uint32_t rekey_key[4] = {};
};

extern struct rxfan_config rxfan_cfg;

#endif
