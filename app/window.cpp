/* rxfan's transmit gate: with --window N the transmit role keeps at most N
 * frames sent and not yet received or counted lost by the card (a closed
 * loop), and with --rate PPS it offers frames no faster than a TSC token
 * bucket lets it; with both, both hold. Frames the card loses without
 * counting them would close the window for good, so after a stall of
 * RXFAN_WINDOW_STALL_MS with the window full and nothing accounted for, the
 * outstanding frames are given up and sending goes on. All the gate's state
 * is the transmit lcore's; the report reads it once the roles are over. */
#include <rte_cycles.h>
#include <rte_pause.h>

#include "accel.h"
#include "config.h"
#include "flows.h"
#include "frame_mix.h"
#include "idle.h"
#include "ports.h"
#include "rxfan.h"
#include "window.h"

struct rxfan_window_outcome rxfan_window;
struct own_received rxfan_own_received[RXFAN_NB_RX_QUEUES];
bool rxfan_count_own;
bool rxfan_gate_on;

/* The card's two loss counters, read at most this often, and only while
 * the window is full: each read is a pair of register accesses. */
#define CARD_READ_MS 5
/* Where frames without a tuple are sent (--frames), a correct card counts
 * each as an h2c error, and a third of a window may be waiting for that
 * count: it is read this often while the window is full. */
#define CARD_READ_MIXED_US 20
/* Waits for room: this many pauses, then sleeps of WAIT_SLEEP_US, which
 * leave the CPU to the receive roles the sender is waiting for. */
#define WAIT_PAUSES 32
#define WAIT_SLEEP_US 5
/* A rate's tokens are used in batches of about this much sending time
 * (at most a burst), so that the wait for the next batch can be a sleep:
 * a sender that spins between its frames loses its CPU to whatever else
 * runs there for a time slice, and with it the tokens its bucket cannot
 * hold, where one that sleeps is woken in time. Waits of SLEEP_FROM_US or
 * more sleep, at most SLEEP_MOST_US at a time so that the quit flag is
 * seen. */
#define RATE_BATCH_US 20
/* The bucket holds this much sending time (a burst at the least): a
 * sender woken late, or kept off its CPU, makes up for that much of its
 * lateness in the frames it sends next, so the rate offered over a trial
 * is the rate asked on a busy host too. */
#define RATE_BUCKET_US 1000
#define SLEEP_FROM_US 5
#define SLEEP_MOST_US 1000

static uint64_t hz;
/* The gate's start, before the first frame, and the transmit role's end. */
static uint64_t first_tsc, end_tsc;

/* The window's state: the card's four counters summed from their
 * differences since the start of traffic (32-bit registers that wrap), as
 * of the last read, the registers as last read, and when to read them
 * next; c2h_lost is the part of the c2h errors that were the host's own
 * frames for certain, fixed at that read. */
static uint64_t h2c_packet_sum, h2c_error_sum, c2h_packet_sum, c2h_error_sum;
static uint64_t c2h_lost;
static struct hw_counters seen;
static uint64_t received_at_start;
static uint64_t next_card_read;
static uint64_t card_read_cycles, stall_cycles;
/* While the window is full: since when nothing was accounted for, at what
 * count, and how many looks in a row found no room. */
static uint64_t stuck_since;
static uint64_t stuck_at;
static uint32_t waits;

/* The rate's bucket, in frames times the TSC's cycles a second: each cycle
 * adds rate_pps, each frame takes hz; it holds RATE_BUCKET_US of frames at
 * most, and was filled up to bucket_tsc. */
static uint64_t credit, credit_max, batch;
static uint64_t bucket_tsc;

void rxfan_window_prepare(void)
{
	rxfan_window = {};
	if (rxfan_cfg.window_auto)
		rxfan_cfg.window = nb_rxd / 2;
	rxfan_window.size = rxfan_cfg.window;
	rxfan_count_own = rxfan_window.size != 0 &&
			  (rxfan_cfg.capture_dir != NULL || rxfan_cfg.verify);
	if (rxfan_count_own)
		rxfan_flow_set_build();
	for (struct own_received &r : rxfan_own_received)
		r.n = 0;
	rxfan_gate_on = rxfan_window.size != 0 || rxfan_cfg.rate_pps != 0;
}

static uint64_t received_all(void)
{
	uint64_t sum = 0;

	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		sum += __atomic_load_n(&port_statistics[RXFAN_PORT].received[q], __ATOMIC_ACQUIRE);
	return sum;
}

static uint64_t received_own(void)
{
	uint64_t sum = 0;

	for (unsigned int q = 0; q < RXFAN_NB_RX_QUEUES; q++)
		sum += __atomic_load_n(&rxfan_own_received[q].n, __ATOMIC_RELAXED);
	return sum;
}

/* Frames received that count against the window: with line-side traffic
 * the receive roles take the card's own frames too, so when they read the
 * tuples anyway only the test flows' frames count. */
static uint64_t received_sum(void)
{
	return rxfan_count_own ? received_own() : received_all();
}

/* The card's c2h errors count its line-side frames too. Of the frames the
 * card handed to its c2h side since the start of traffic (c2h packets and
 * errors), those beyond what it took from the host and did not drop as
 * h2c errors are line-side frames; those the host has not received are
 * either lost or still in the rings. Only the c2h errors beyond them are
 * the host's own for certain, and only those open the window: crediting a
 * line-side frame dropped on a busy host as a frame of the test flows would
 * let more of them into rings that are already full, whose losses would
 * open the window further still. The foreign frames received are read
 * after the counters, all frames before the test flows' own, so that
 * either lag leaves the credit low. Without the tuples (no --verify or
 * --capture) every frame received counts, foreign ones too, and so does
 * every c2h error. */
static uint64_t own_c2h_lost(void)
{
	if (!rxfan_count_own)
		return c2h_error_sum;
	const uint64_t all = received_all() - received_at_start;
	const uint64_t own = received_own();
	const uint64_t foreign = all > own ? all - own : 0;
	const uint64_t handed = c2h_packet_sum + c2h_error_sum;
	const uint64_t taken = h2c_packet_sum - RTE_MIN(h2c_error_sum, h2c_packet_sum);
	const uint64_t line = handed > taken ? handed - taken : 0;
	const uint64_t line_unreceived = line > foreign ? line - foreign : 0;

	return c2h_error_sum - RTE_MIN(line_unreceived, c2h_error_sum);
}

/* The registers in the order of the full read, c2h error first. */
static void read_card_lost(void)
{
	const struct hw_counters hw = rxfan_read_hw_counters();

	h2c_packet_sum += (uint32_t)(hw.h2c_packet - seen.h2c_packet);
	h2c_error_sum += (uint32_t)(hw.h2c_error - seen.h2c_error);
	c2h_packet_sum += (uint32_t)(hw.c2h_packet - seen.c2h_packet);
	c2h_error_sum += (uint32_t)(hw.c2h_error - seen.c2h_error);
	seen = hw;
	c2h_lost = own_c2h_lost();
}

/* Frames received or counted lost, at least; a frame given up that arrives
 * later is counted twice, which the subtraction's guard absorbs. */
static uint64_t accounted(void)
{
	return received_sum() + h2c_error_sum + c2h_lost + rxfan_window.given_up;
}

static uint64_t outstanding(uint64_t sent, uint64_t acc)
{
	return sent > acc ? sent - acc : 0;
}

void rxfan_gate_start(void)
{
	/* The waits sleep for a few microseconds, not for the 50 that a
	 * normal thread's timer slack would add. */
	rxfan_idle_tight_timers();
	hz = rte_get_tsc_hz();
	first_tsc = end_tsc = bucket_tsc = rte_rdtsc();
	if (rxfan_window.size != 0) {
		/* Line-side frames received before the traffic began are
		 * not among the card's frames counted from here on. */
		received_at_start = received_all();
		seen = rxfan_read_hw_counters();
		h2c_packet_sum = h2c_error_sum = c2h_packet_sum = c2h_error_sum = 0;
		c2h_lost = 0;
		card_read_cycles = rxfan_sent_without_tuple(RXFAN_NB_TX_PKTS) != 0
					   ? hz * CARD_READ_MIXED_US / 1000000
					   : hz * CARD_READ_MS / 1000;
		stall_cycles = hz * RXFAN_WINDOW_STALL_MS / 1000;
		next_card_read = first_tsc;
		stuck_since = 0;
		waits = 0;
	}
	if (rxfan_cfg.rate_pps != 0) {
		credit = 0;
		credit_max = RTE_MAX((uint64_t)RXFAN_BURST_SIZE,
				     rxfan_cfg.rate_pps * RATE_BUCKET_US / 1000000) * hz;
		batch = rxfan_cfg.rate_pps * RATE_BATCH_US / 1000000;
		batch = RTE_MAX(UINT64_C(1), RTE_MIN(batch, (uint64_t)RXFAN_BURST_SIZE));
	}
}

static void sleep_us(uint64_t us)
{
	rte_delay_us_sleep((unsigned int)RTE_MIN(us, (uint64_t)SLEEP_MOST_US));
}

/* A look that found the window full: the card's losses are read when due,
 * and a window that has stood full with nothing accounted for since
 * stall_cycles gives its frames up. Returns the room there is after all. */
static uint64_t window_full(uint64_t sent, uint64_t now)
{
	if (now >= next_card_read) {
		read_card_lost();
		next_card_read = now + card_read_cycles;
	}
	const uint64_t acc = accounted();
	const uint64_t out = outstanding(sent, acc);

	if (out < rxfan_window.size)
		return rxfan_window.size - out;
	if (waits == 0)
		rxfan_window.full_waits++;
	if (stuck_since == 0 || acc != stuck_at) {
		stuck_since = now;
		stuck_at = acc;
	} else if (now - stuck_since >= stall_cycles) {
		rxfan_window.stalls++;
		rxfan_window.given_up += out;
		stuck_since = 0;
		return rxfan_window.size;
	}
	return 0;
}

static uint64_t window_room(uint64_t sent, uint64_t now)
{
	const uint64_t out = outstanding(sent, accounted());

	if (out < rxfan_window.size)
		return rxfan_window.size - out;
	return window_full(sent, now);
}

/* The bucket's whole frames, after the time since the last look has been
 * added; 0 while fewer than a batch (or than wanted) are there, after a
 * wait that sleeps when the batch is far off. */
static uint64_t rate_room(uint64_t now, uint64_t want)
{
	/* A second at most, so that the product stays within 64 bits. */
	const uint64_t elapsed = RTE_MIN(now - bucket_tsc, hz);

	bucket_tsc = now;
	credit = RTE_MIN(credit + elapsed * rxfan_cfg.rate_pps, credit_max);
	const uint64_t tokens = credit / hz;

	if (tokens >= RTE_MIN(batch, want))
		return tokens;
	const uint64_t short_cycles = (RTE_MIN(batch, want) * hz - credit) / rxfan_cfg.rate_pps;
	const uint64_t short_us = short_cycles * 1000000 / hz;

	if (short_us >= SLEEP_FROM_US)
		sleep_us(short_us);
	else
		rte_pause();
	return 0;
}

uint16_t rxfan_gate_room(uint64_t sent, uint16_t want)
{
	const uint64_t now = rte_rdtsc();
	uint64_t room = want;

	if (rxfan_window.size != 0) {
		const uint64_t w = window_room(sent, now);

		if (w == 0) {
			if (waits++ < WAIT_PAUSES)
				rte_pause();
			else
				rte_delay_us_sleep(WAIT_SLEEP_US);
			return 0;
		}
		waits = 0;
		room = RTE_MIN(room, w);
	}
	if (rxfan_cfg.rate_pps != 0)
		room = RTE_MIN(room, rate_room(now, room));
	return (uint16_t)room;
}

void rxfan_gate_sent(uint16_t k)
{
	if (rxfan_cfg.rate_pps != 0)
		credit -= (uint64_t)k * hz;
}

void rxfan_gate_end(void)
{
	end_tsc = rte_rdtsc();
}

/* From the gate's start, before the first frame, to the transmit role's
 * end. */
double rxfan_offered_pps(void)
{
	if (end_tsc <= first_tsc)
		return 0;
	return (double)port_statistics[RXFAN_PORT].sent * (double)rte_get_tsc_hz() /
	       (double)(end_tsc - first_tsc);
}

/* After the roles (and the drain): the frames sent that are neither
 * received nor counted lost by the card now, whatever was given up on the
 * way. */
void rxfan_window_finish(void)
{
	read_card_lost();
	const uint64_t acc = received_sum() + h2c_error_sum + c2h_lost;

	rxfan_window.unaccounted = outstanding(port_statistics[RXFAN_PORT].sent, acc);
}
