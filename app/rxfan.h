/* rxfan: shared types, constants, globals and prototypes of the traffic
 * application that drives the RSS accelerator card on ethdev port 0. */
#ifndef RXFAN_H
#define RXFAN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <rte_common.h>
#include <rte_cycles.h>
#include <rte_ether.h>

#include "contract/card.h"

struct rte_mbuf;
struct rte_mempool;
struct rte_eth_dev_tx_buffer;
struct rte_eth_conf;

#define RXFAN_MAX_PORTS 256
#define RXFAN_MAX_LCORES 128
#define RXFAN_MAX_RX_PORTS_PER_LCORE 16
/* The port mask has one bit per port; higher port ids are never enabled. */
#define RXFAN_MASK_PORTS 32

#define RXFAN_NB_RX_QUEUES CONTRACT_NB_QUEUES
#define RXFAN_NB_TX_QUEUES 1
#define RXFAN_BURST_SIZE 32
#define RXFAN_NB_TX_PKTS 1024
#define RXFAN_STATS_LCORE 16
#define RXFAN_PORT 0
#define RXFAN_TX_QUEUE 0

/* Once the quit flag is set, a transmit pass ends early only when the
 * driver has accepted no frame for this long. A driver refuses a burst
 * whenever its ring is momentarily full, so a single refusal says nothing;
 * a card that has stopped taking frames would hold the role in the pass for
 * ever. */
#define RXFAN_TX_STALL_US 10000

#define RXFAN_NB_MBUF 262144
#define RXFAN_MBUF_CACHE 256
#define RXFAN_MBUF_DATA_ROOM 2176

#define RXFAN_FRAME_LEN 1450
#define RXFAN_PAYLOAD_DRAWN_OFF 64

#define RXFAN_MAX_TIMER_PERIOD 86400 /* seconds, exclusive */

#define RXFAN_NB_SAVE 16

#define RXFAN_MAX_FLOWS 512

/* --sizes: the most lengths a list gives. */
#define RXFAN_MAX_SIZES 16

/* The default of --capture-max, the stand-in's own default cap: 25 MB a
 * queue. */
#define RXFAN_CAPTURE_MAX_DEFAULT 1000000

struct port_counters {
	uint64_t sent;
	uint64_t received[RXFAN_NB_RX_QUEUES];
	uint64_t dropped;
} __rte_cache_aligned;

struct lcore_ports {
	uint32_t rx_port_count;
	uint32_t rx_ports[RXFAN_MAX_RX_PORTS_PER_LCORE];
} __rte_cache_aligned;

/* A test flow in the order the card's tuple words take: source address,
 * destination address, source port << 16 | destination port. */
struct rxfan_flow {
	uint32_t tuple[3];
	uint32_t queue;		/* what the tuple selects under the programmed key */
	uint32_t reverse_queue; /* what its reverse selects; queue under a symmetric key */
};

struct hw_counters {
	uint32_t h2c_packet;
	uint32_t h2c_error;
	uint32_t c2h_packet;
	uint32_t c2h_error;
};

/* The defaults rxfan programs into the card's register block
 * (contract/card.h): addresses and ports, the symmetric key word. */
#define RXFAN_HASH_LEN_BITS CONTRACT_HASH_LEN_PORTS
#define RXFAN_KEY_WORD CONTRACT_SYMMETRIC_KEY_WORD

#ifdef __cplusplus
extern "C" {
#endif

/* Visible by name to code linked into the program beside the application. */
extern struct port_counters port_statistics[RXFAN_MAX_PORTS];
extern struct lcore_ports lcore_queue_conf[RXFAN_MAX_LCORES];
extern int32_t config_bar_idx;
extern int32_t user_bar_idx;
extern int32_t bypass_bar_idx;
extern int32_t sent_lock;
extern int32_t save_fd[RXFAN_NB_SAVE];
extern struct rte_mbuf *save_mbufs[RXFAN_NB_SAVE];
extern struct rte_mempool *rxfan_pktmbuf_pool;

int populate_pkts(struct rte_mbuf *pkts[RXFAN_NB_TX_PKTS]);

#ifdef __cplusplus
}
#endif

/* What the command line set: each field is filled by one row of the option
 * table in args.cpp and holds the value in force, its default until an
 * option changes it. Written on the main lcore before the roles start, read
 * by them afterwards. */
/* --idle: what a receive role does while its queue is empty. */
enum rxfan_idle_mode {
	RXFAN_IDLE_POLL = 0, /* busy-polls, for hosts with a CPU per lcore */
	RXFAN_IDLE_SLEEP,    /* polls while frames come, sleeps briefly once they stop */
};

/* The largest --window; --rate's range. */
#define RXFAN_WINDOW_MAX 1048576
#define RXFAN_RATE_MAX 1000000000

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

/* The quit flag: cleared at start-up, set by signal_handler alone. */
extern volatile bool force_quit;

/* Descriptors per receive queue and of the transmit queue, as the device
 * adjusted them at bring-up. */
extern uint16_t nb_rxd;
extern uint16_t nb_txd;

/* Port 0 as it was set up, for the report: its driver and device names
 * from the bring-up, and the link speed the link wait printed. */
#define RXFAN_PORT_NAME_LEN 64
struct rxfan_port_facts {
	char driver[RXFAN_PORT_NAME_LEN];
	char device[RXFAN_PORT_NAME_LEN];
	bool link_up;		  /* seen up, at a known speed, by the link wait */
	uint32_t link_speed_mbps; /* when link_up */
	int pool_socket;	  /* NUMA socket of the packet pool; -1: any */
};
extern struct rxfan_port_facts rxfan_port_facts;

extern struct rte_ether_addr rxfan_ports_eth_addr[RXFAN_MAX_PORTS];
extern struct rte_eth_dev_tx_buffer *tx_buffer[RXFAN_MAX_PORTS];

/* quit.cpp */
void signal_handler(int sig);

/* args.cpp */
int parse_app_args(int argc, char **argv);
void print_usage(const char *prgname);

/* ports.cpp */
bool rxfan_port_enabled(uint32_t mask, uint16_t port);
unsigned int count_enabled_ports(void);
void assign_rx_lcores(void);
void bring_up_ports(void);
void wait_for_links(uint32_t mask);
void close_ports(void);

/* accel.cpp */
void rxfan_set_accel_args(void);
struct hw_counters rxfan_read_hw_counters(void);
/* The c2h and h2c error counters alone (the others are left 0). */
struct hw_counters rxfan_read_card_losses(void);

/* flows.cpp */
extern struct rxfan_flow rxfan_flow_table[RXFAN_MAX_FLOWS];
extern uint32_t rxfan_flow_table_len;
uint32_t rxfan_flow_queue(const uint32_t tuple[3]);
void rxfan_pick_flows(void);
void rxfan_frame_tuple(unsigned int frame, uint32_t tuple[3]);
/* The set of the test flows' tuples both ways, built from the flow table;
 * whether a tuple is in it. */
void rxfan_flow_set_build(void);
bool rxfan_is_test_flow(const uint32_t tuple[3]);

/* drain.cpp: with --drain, the receive roles go on polling after the quit
 * flag until the card has settled: its h2c packet counter equal to sent
 * (modulo 2^32), its c2h counters and the received counters still for
 * RXFAN_DRAIN_STILL_MS, every frame it took counted as a c2h packet or
 * error, its c2h packets equal to received (modulo 2^32), and every receive
 * role seeing its queue empty since; or until RXFAN_DRAIN_LIMIT_MS after
 * the transmit role's last pass. */
#define RXFAN_DRAIN_STILL_MS 20
#define RXFAN_DRAIN_LIMIT_MS 1000
#define RXFAN_DRAIN_POLL_US 500

struct rxfan_drain_outcome {
	bool settled;
	double seconds; /* from the transmit role's last pass to the drain's end */
};
extern struct rxfan_drain_outcome rxfan_drain;

void rxfan_drain_prepare(unsigned int tx_lcore);
void rxfan_drain_begin(uint32_t rx_queues, bool sender);
void rxfan_drain_role_done(unsigned int lcore_id);
void rxfan_drain_sending_over(void);
void rxfan_drain_watch(void);
bool rxfan_drain_is_over(void);
void rxfan_drain_empty_poll(uint16_t queue);

/* idle.cpp: --idle sleep. A receive role sleeps once RXFAN_IDLE_EMPTY_POLLS
 * polls in a row found its queue empty, for rxfan_idle_sleep_us (bounded
 * at bring-up by the time its ring takes to fill at the line rate), and
 * counts the time asleep. */
#define RXFAN_IDLE_EMPTY_POLLS 8
/* The longest and the shortest sleep; the line rate when the port reports
 * no link speed: 100 Gb/s. */
#define RXFAN_IDLE_SLEEP_MAX_US 50
#define RXFAN_IDLE_SLEEP_MIN_US 1
#define RXFAN_LINE_MBPS_DEFAULT 100000
#define RXFAN_IDLE_STATS_PAUSE_US 100
extern uint32_t rxfan_idle_sleep_us;
void rxfan_idle_prepare(void);
void rxfan_idle_tight_timers(void);
/* Called by the receive role of queue after an empty poll; empty_run is
 * its count of empty polls in a row, which a sleep starts again. */
void rxfan_idle_empty_poll(uint16_t queue, uint32_t *empty_run);
double rxfan_idle_asleep_seconds(uint16_t queue);
/* The statistics role's pause between looks at the clock. */
void rxfan_idle_stats_pause(void);

/* window.cpp: the transmit role's closed loop (--window) and pacing
 * (--rate). */
struct rxfan_window_outcome {
	uint32_t size;	      /* in force */
	uint64_t full_waits;  /* times the sender found the window full */
	uint64_t stalls;      /* times it gave the outstanding frames up */
	uint64_t given_up;    /* frames given up as unaccounted */
	uint64_t unaccounted; /* at the end: neither received nor counted lost */
};
extern struct rxfan_window_outcome rxfan_window;
/* Frames of the test flows received, per queue, counted by the receive
 * roles with --window when they read the tuples anyway (--verify or
 * --capture); one writer each. */
struct own_received {
	uint64_t n;
} __rte_cache_aligned;
extern struct own_received rxfan_own_received[RXFAN_NB_RX_QUEUES];
extern bool rxfan_count_own;
/* A window or a rate is in force: the transmit role asks the gate. */
extern bool rxfan_gate_on;
/* A stall of the window this long, full and with no frame accounted for,
 * gives the outstanding frames up. On a host of two CPUs with every lcore
 * on them, a receive role may wait tens of milliseconds for its CPU. */
#define RXFAN_WINDOW_STALL_MS 200
/* With --window auto, its size from the ring size nb_rxd; on the main
 * lcore after bring-up. */
void rxfan_window_prepare(void);
/* On the transmit lcore: the start of traffic, before its first frame;
 * the frames that may go now, at most want (0: none, after a short wait);
 * the k sent; the end of its sending. */
void rxfan_gate_start(void);
uint16_t rxfan_gate_room(uint64_t sent, uint16_t want);
void rxfan_gate_sent(uint16_t k);
void rxfan_gate_end(void);
/* At the end, once the roles have returned: what stays unaccounted. */
void rxfan_window_finish(void);
/* The frames sent a second over the traffic time. */
double rxfan_offered_pps(void);

/* rekey.cpp: --rekey. The transmit role writes the new key once its time
 * has come, noting the TSC and the frames sent; from the moment it starts
 * the writes, --verify judges every frame by the new key, and takes a frame
 * that matches only a key before it (the old one, or one of the three
 * halfway between that the word-by-word writes pass through) as one in
 * flight at the switch, up to in_flight_bound of them in all. */
struct rxfan_rekey_state {
	uint64_t due_tsc;	 /* the TSC the writes are due at; 0: none pending */
	uint64_t start_tsc;	 /* of the start of traffic */
	uint64_t switch_tsc;	 /* after the last of the four writes */
	uint64_t sent_at_switch; /* frames sent when the writes began */
	uint64_t in_flight_bound;
	uint64_t in_flight;	 /* frames judged by an earlier key (receive roles) */
	bool begun;		 /* the writes have begun (release; read with acquire) */
};
extern struct rxfan_rekey_state rxfan_rekey;
/* On the transmit lcore: at the start of traffic; then, between bursts,
 * rxfan_rekey_poll with the frames sent so far. */
void rxfan_rekey_start(void);
void rxfan_rekey_write(uint64_t sent);
static inline void rxfan_rekey_poll(uint64_t sent)
{
	if (unlikely(rxfan_rekey.due_tsc != 0) && rte_rdtsc() >= rxfan_rekey.due_tsc)
		rxfan_rekey_write(sent);
}
/* On a receive lcore: one more frame in flight at the switch, if the bound
 * leaves room for it. */
bool rxfan_rekey_take_in_flight(void);

/* report.cpp */
void rxfan_report_begin(void);
int rxfan_report_end(void);

/* stats.cpp */
uint64_t stats_step_cycles(uint64_t tsc_hz);
void stats_loop(void);
void draw_stats_screen(void);

/* roles.cpp */
int run_lcore_roles(void);
int rxfan_launch_one_lcore(void *arg);
void rxfan_main_loop(void);
void rx_loop(unsigned int lcore_id);
void tx_loop(void);
void rxfan_quit_seen(void);
double rxfan_roles_seconds(void);

#endif
