/* Internal state of the card stand-in: the register block, the c2h queues,
 * the per-producer counters and the settings, shared by the files of the
 * model. Nothing outside platform/ includes this. */
#ifndef CARDSIM_CARD_H
#define CARDSIM_CARD_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

#include <rte_log.h>
#include <rte_mbuf.h>

#include "cardsim.h"
#include "contract/card.h"
#include "contract/record.h"

struct rte_mbuf;
struct rte_mempool;
struct rte_ring;
struct rte_eth_rxtx_callback;

extern int cardsim_logtype;

#define CARD_LOG(level, ...) \
	rte_log(RTE_LOG_##level, cardsim_logtype, "cardsim: " __VA_ARGS__)

namespace cardsim {

constexpr unsigned n_queues = CONTRACT_NB_QUEUES;
/* The most frames the data path takes on in one pass, on either side. */
constexpr unsigned max_burst = 64;
constexpr uint32_t config_bar = 0, user_bar = 2, bypass_bar = 4;
constexpr uint32_t user_bar_size = 4096;

enum reg_offset : uint32_t {
	reg_h2c_packet = CONTRACT_REG_H2C_PACKET,
	reg_h2c_error = CONTRACT_REG_H2C_ERROR,
	reg_c2h_packet = CONTRACT_REG_C2H_PACKET,
	reg_c2h_error = CONTRACT_REG_C2H_ERROR,
	reg_control = CONTRACT_REG_CONTROL,
	reg_hash_len = CONTRACT_REG_HASH_LEN,
	reg_key0 = CONTRACT_REG_KEY,
	reg_reserved0 = CONTRACT_REG_FIXED,
	reg_block_end = CONTRACT_REG_BLOCK_END,
};
constexpr unsigned n_key_words = CONTRACT_KEY_WORDS;
constexpr unsigned n_reserved_words = (reg_block_end - reg_reserved0) / 4;

/* The faults a card can be given to show that the rig catches it; one per
 * run. */
enum class fault_kind {
	none,
	misroute,	/* every Nth delivered frame to queue (q + 1) & 15 */
	stall,		/* takes no frame from the host */
	default_key,	/* hashes with the published vectors' key */
	addr_only,	/* hashes the addresses only, whatever the length */
	dead_queue,	/* queue Q's frames counted, then freed */
	drop,		/* every Nth frame from the host lost, uncounted */
	dup,		/* every Nth delivered frame delivered twice */
	stuck_counter,	/* h2c packet counter stops at stuck_counter_limit */
	flip,		/* every Nth delivered frame's record has a source bit flipped */
	bad_hash,	/* every Nth delivered frame reports a wrong hash, right queue */
	no_hash,	/* frames delivered without the RSS hash flag */
	one_way,	/* a flow's second direction seen dropped as c2h errors */
	corrupt,	/* every Nth delivered frame a copy with one byte changed */
	fixed_key,	/* hashes with fixed_key_word four times, whatever the key */
	key_order,	/* uses the key words last first */
	key_word0,	/* uses the first key word four times */
	fixed_len,	/* hashes 96 bits, whatever the length register holds */
	lose,		/* every Nth frame from the host vanishes, counted nowhere */
	vlan_blind,	/* a tagged frame's tuple read at the untagged offsets */
	ihl_fixed,	/* the L4 header taken 20 bytes into IPv4, whatever the IHL */
	udp_blind,	/* UDP frames hashed over the addresses alone */
	frag_hashed,	/* later fragments hashed, payload where ports would be */
	short_drop,	/* frames under short_drop_len dropped as c2h errors */
	stale,		/* every Nth handover on a queue gives its previous frame again */
	reorder,	/* every Nth frame on a queue swaps places with the next */
	lose_counted,	/* every Nth frame counted as a c2h packet, never handed over */
	key_latched,	/* key writes after the first frame are ignored */
};
struct card_fault {
	fault_kind kind = fault_kind::none;
	uint32_t arg = 0;	/* N, or Q of dead-queue */
	bool operator==(const card_fault &) const = default;
};
constexpr uint32_t stuck_counter_limit = 1000;
/* Frames shorter than this are what short-drop loses. */
constexpr uint32_t short_drop_len = 128;
/* The bit of the source address that flip:N turns over: under the rig's
 * symmetric key 0x6D5A6D5A (repeated), flipping input bit 31 (the address's
 * least significant bit) changes the hash by the key rotated left by 31,
 * 0x36AD36AD, whose low four bits (0xD) move the queue. */
constexpr uint32_t flip_mask = 0x00000001;
/* What bad-hash:N does to a reported hash: its top bit, far from the four
 * low bits that select the queue, so that the frame lands where it should
 * and only the hash it reports with it is wrong. */
constexpr uint32_t bad_hash_mask = 0x80000000;
/* The key word fixed-key hashes with: the rig's seed key word. */
constexpr uint32_t fixed_key_word = 0x6D5A6D5A;
/* The 40-byte key of the published Toeplitz vectors, for default-key. */
extern const uint8_t published_key[40];

/* Parses CARDSIM_FAULT's NAME or NAME:N; returns 0, or a negative errno
 * after logging what was wrong. */
int parse_fault(const char *setting, const char *text, card_fault &out);
/* "none", "stall" or "misroute:3": the fault as CARDSIM_FAULT names it. */
std::string fault_name(const card_fault &f);

/* The link rate without CARDSIM_GBPS, and what a frame takes on the wire
 * beyond its bytes: 8 of preamble, 12 of inter-frame gap, 4 of CRC. */
constexpr uint32_t default_gbps = 100;
constexpr uint32_t wire_overhead_bytes = 8 + 12 + 4;

/* The link's pacing of the host's frames: a token bucket of bit times,
 * refilled from the TSC, written by the transmit callback alone. Its units
 * are bits times the TSC's cycles a second, so that a cycle adds the rate
 * in bits a second and a frame takes its bits times the TSC rate; a frame
 * may take the bucket below zero, so that one longer than it holds still
 * goes, and the next wait for the debt. */
struct link_pacer {
	uint64_t bits_per_s = 0;
	uint64_t hz = 0;
	int64_t credit = 0;
	int64_t credit_max = 0;
	uint64_t last_tsc = 0;
};
/* The bucket holds what an h2c ring of link_ring_frames full-sized frames
 * takes on the wire, as a real card's ring takes a ring's worth at once and
 * the link then carries it: a sender kept off its CPU for less than that
 * loses none of the link's time (at 100 Gb/s, 126 µs; at 10 Gb/s, 1.26 ms),
 * and the rate holds over any stretch longer than it. */
constexpr uint64_t link_ring_frames = 1024;
constexpr uint64_t link_frame_bytes = 1518;
/* gbps 0: no pacing, every frame admitted. */
void link_pacer_init(link_pacer &lp, uint32_t gbps);
/* How many of the n frames the link lets the card take now, their bits
 * taken from the bucket. */
uint16_t link_admit(link_pacer &lp, rte_mbuf *const pkts[], uint16_t n);

/* The RSS engine that classifies the frames: the model's Toeplitz
 * (rte_softrss with a memo of recent tuples), or the Verilated RTL engine. */
enum class rss_engine_kind { model, rtl };

struct settings {
	std::string trace_path;	/* empty: no trace file */
	std::string dump_dir = ".";
	uint32_t dump_max = 1000000;
	uint32_t flows = 0;
	uint64_t seed = 1;
	uint32_t ingress_pps = 100000;
	/* The fault in effect. CARDSIM_MISROUTE and CARDSIM_H2C_STALL name
	 * faults too; read_settings folds them into it. */
	card_fault fault;
	bool fault_given = false;	/* CARDSIM_FAULT was set, if only to none */
	uint32_t misroute = 0;
	bool h2c_stall = false;
	bool sink = false;
	/* Microseconds from the card taking a frame to its landing in its c2h
	 * ring; 0: at once, on the producer's own path. */
	uint32_t latency_us = 0;
	rss_engine_kind engine = rss_engine_kind::model;
	/* CARDSIM_GBPS: the link's rate in Gb/s, how fast the card takes
	 * frames from the host on the wire; 0 when not given, which is
	 * default_gbps, or no pacing for a sink that measures the host. */
	uint32_t gbps = 0;
};

/* A decimal number from min to max with nothing around it: 0, -EINVAL for
 * a text that is not one, or -ERANGE. Logs nothing. */
int decimal_value(const char *text, uint64_t min, uint64_t max, uint64_t *out);

/* The link rate in force under the settings (0: none). */
uint32_t link_gbps(const settings &s);

/* Reads every CARDSIM_* setting; a bad value is logged with its name and
 * gives a negative errno. */
int read_settings(settings &out);

/* The register block. Only the register thread (the one making the driver
 * calls) writes it; the data path reads the RSS words, published through
 * rss_generation so that a producer notices a change with one load. */
struct register_block {
	uint32_t control = 0;
	std::atomic<uint32_t> hash_len_bits{0};
	std::atomic<uint32_t> key[n_key_words] = {};
	uint32_t reserved[n_reserved_words] = {};
	std::atomic<uint32_t> rss_generation{1};
	/* Counter values at the last reset: a reset never writes a data-path
	 * counter, it moves the point the registers count from. */
	uint32_t base[4] = {};
	/* Key words written since the attach, and whether the latest key write
	 * completed the key: the line side waits for that, since the host
	 * programs the length first and the key word by word after it. */
	uint32_t key_words_written = 0;
	std::atomic<bool> key_complete{false};
};

/* The RSS configuration as one producer last loaded it. */
struct rss_view {
	uint32_t generation = 0;
	uint32_t words = 0;	/* tuple words hashed: 3, 2, or 0 for RSS off */
	/* The hash length register as the RTL engine is given it: 96 or 64
	 * as words says, else the register's value, which turns RSS off. */
	uint32_t hash_len_bits = 0;
	uint32_t key[n_key_words] = {};
};

/* A memo of recent tuple hashes under the current key: the host sends the
 * same few flows over and over (up to 1024 tuples: rxfan's 512 flows both
 * ways), and the Toeplitz loop costs about as much as the rest of the
 * card's work on a frame. Three ways to a set, a set to a cache line, so
 * that a lookup touches one line and two tuples that share a set do not
 * push each other out; 4096 sets keep sets of four among 1024 tuples
 * rare. */
struct hash_cache {
	static constexpr unsigned n_sets = 4096, n_ways = 3;
	struct alignas(64) set {
		uint32_t tuple[n_ways][3];
		uint32_t hash[n_ways];
		uint32_t generation[n_ways];	/* 0: empty */
		uint32_t victim;	/* the way the next miss fills */
	};
	set sets[n_sets] = {};
};
static_assert(sizeof(hash_cache::set) == 64, "a set is one cache line");

/* Mixes a tuple's 96 bits into 32, for the tables the card keys by tuple:
 * tuples of one subnet differ in a few low bits, so every input bit must
 * reach every output bit, hence the finalising mix. */
inline uint32_t tuple_mix(const uint32_t t[3])
{
	uint32_t h = t[0] * 0x9E3779B1u ^ t[1] * 0x85EBCA77u ^ t[2] * 0xC2B2AE3Du;
	h ^= h >> 16;
	h *= 0x7FEB352Du;
	h ^= h >> 15;
	return h;
}

struct flow_sides;
/* rtl_engine.h: the RTL engine and what it gives for a tuple. */
class rtl_engine;
struct rss_result;

/* Everything one source of c2h frames writes: the host path (transmit
 * lcore) or the line side (the card's own thread). Each counter has exactly
 * this one writer, so the data path takes no lock and no atomic
 * read-modify-write; the registers show the sum over producers. */
struct alignas(64) producer {
	/* h2c packet, h2c error, c2h packet, c2h error since the attach. 64
	 * bits, so that a count reported at exit never wraps; the registers
	 * show the low 32. */
	std::atomic<uint64_t> count[4] = {};
	/* What a fault's "every Nth" counts, per producer so that it has one
	 * writer: frames taken from the host (drop), frames given a queue
	 * (misroute, dup, flip, bad-hash, corrupt). */
	uint64_t nth_count = 0;
	/* The c2h queues its last frames went to: the host path fetches their
	 * rings' lines as the next burst comes in. */
	uint16_t queues_used = 0;
	rss_view rss;
	hash_cache cache;
	/* With a latency, this producer's frames wait in flight here, in the
	 * order taken, for the card's DMA thread (in_flight.cpp) to put them
	 * into their rings; null without one. */
	rte_ring *in_flight = nullptr;
	/* The one-way fault's memory of each flow's first direction; null
	 * under other faults. */
	flow_sides *sides = nullptr;
	/* With CARDSIM_ENGINE=rtl, this producer's own Verilated engine, made
	 * at the attach and freed at the detach by rtl_engines_make and
	 * rtl_engines_free (a Verilated model runs on one thread at a time);
	 * null with the model's. It was last given the RSS view of
	 * engine_generation. Once it breaks its contract it classifies
	 * nothing more, and the frames given to it stay in it, as in a card
	 * whose engine hangs: engine_stuck counts them for the report at the
	 * end. */
	rtl_engine *engine = nullptr;
	uint32_t engine_generation = 0;
	uint64_t engine_stuck = 0;
	/* Rung after a burst's frames went into their rings, in a cache line
	 * of its own, by whoever puts them there: the producer, or with a
	 * latency the DMA thread alone. The receive callbacks look at it and reach into their
	 * rings only once it has rung since they last looked: a receiver
	 * polling its ring itself would pull the ring's producer line away
	 * again and again, so that fetching it ahead of the next burst would
	 * be in vain, and the producer would pay a miss per ring and burst. */
	alignas(64) std::atomic<uint32_t> doorbell{0};
	/* c2h packets and errors of the frames that went in flight, counted
	 * as they reach their rings or find them full: the DMA thread is their
	 * one writer, on a line of its own. count_load adds them in. */
	alignas(64) std::atomic<uint64_t> landed[2] = {};
};
/* Clears what the producer counted and remembers; the in-flight FIFO and
 * the flow table, which the attach made, stay. */
inline void producer_reset(producer &p)
{
	for (auto &c : p.count)
		c.store(0, std::memory_order_relaxed);
	for (auto &c : p.landed)
		c.store(0, std::memory_order_relaxed);
	p.nth_count = 0;
	p.queues_used = 0;
	p.doorbell.store(0, std::memory_order_relaxed);
	p.rss = rss_view{};
	p.cache = hash_cache{};
	p.engine_generation = 0;
	p.engine_stuck = 0;
}
enum counter_index { h2c_packet = 0, h2c_error = 1, c2h_packet = 2, c2h_error = 3 };

inline uint64_t count_load(const producer &p, counter_index i)
{
	uint64_t n = p.count[i].load(std::memory_order_relaxed);
	if (i >= c2h_packet)
		n += p.landed[i - c2h_packet].load(std::memory_order_relaxed);
	return n;
}
inline void count_add(producer &p, counter_index i, uint64_t n)
{
	p.count[i].store(p.count[i].load(std::memory_order_relaxed) + n,
			 std::memory_order_relaxed);
}

/* A dump-log record: 24 lowercase hexadecimal digits and a line feed. */
constexpr size_t record_size = CONTRACT_RECORD_SIZE;

/* Buffered writer of one queue's dump log, owned by that queue's receive
 * lcore while traffic runs, and by the exit path afterwards. */
struct dump_writer {
	int fd = -1;
	uint32_t max_records = 0;
	uint64_t records = 0;	/* taken into the log, written or not */
	uint64_t bytes_written = 0;	/* what reached the file */
	uint64_t past_cap = 0;
	int write_errno = 0;
	size_t used = 0;
	std::vector<char> buf;
};
int dump_open(dump_writer &w, const std::string &dir, unsigned queue, uint32_t max_records);
/* Empties an earlier run's log of queue q, if there is one, and creates
 * none: with the logs off the directory still holds only this run's. */
int dump_clear(const std::string &dir, unsigned queue);
void dump_append(dump_writer &w, const uint32_t tuple[3]);
void dump_flush(dump_writer &w);
/* Flushes and closes; logs what was not written. Returns 0 or -errno. */
int dump_close(dump_writer &w, unsigned queue);

/* One entry of a c2h ring: a frame the card has classified, with the
 * reference to it that the card holds until the queue hands the frame over.
 * The queue's receive callback makes the delivered clone from it on its own
 * lcore, so that the producer (the host's transmit lcore, or the line side)
 * only classifies: no clone header of the card's is ever written there. */
struct c2h_desc {
	rte_mbuf *frame;
	uint32_t tuple[3];	/* as the dump log records it */
	uint32_t hash;
	uint32_t flags;		/* desc_hash_valid */
};
constexpr uint32_t desc_hash_valid = 1;

/* A c2h queue: its first line is set at the attach and read by the
 * producers; the lines after it belong to the queue's receive lcore. */
struct alignas(64) c2h_queue {
	unsigned id = 0;
	rte_ring *ring = nullptr;
	uint32_t room = 0;
	const rte_eth_rxtx_callback *rx_cb = nullptr;
	bool dump_on = false;
	/* The producers' doorbells as last seen (host, line side), and
	 * whether the ring may still hold frames then: more than a burst
	 * took, or a frame that got no clone. */
	alignas(64) uint32_t seen[2] = {};
	bool pending = false;
	dump_writer dump;
	/* stale:N and reorder:N: the queue's handovers, counted here so that
	 * the count has the queue's lcore as its one writer; stale's previous
	 * frame, with a reference of the card's; a swap that found no next
	 * frame in its burst, done with the next burst's first. */
	uint64_t handovers = 0;
	rte_mbuf *previous = nullptr;
	bool swap_due = false;
};

struct line_side;
struct dma_engine;

/* The card's reference to a frame: on each of its segments, which a free
 * of the frame drops one by one. */
inline void take_reference(rte_mbuf *m)
{
	rte_pktmbuf_refcnt_update(m, 1);
	for (rte_mbuf *seg = m->next; unlikely(seg != nullptr); seg = seg->next)
		rte_pktmbuf_refcnt_update(seg, 1);
}

struct card {
	bool attached = false;
	uint16_t port = 0;
	settings set;
	register_block regs;
	producer host;
	producer line;
	c2h_queue queues[n_queues];
	rte_mempool *clone_pool = nullptr;
	rte_mempool *line_pool = nullptr;
	const rte_eth_rxtx_callback *tx_cb = nullptr;
	link_pacer link;
	int trace_fd = -1;
	int dir_lock_fd = -1;	/* flock of the dump directory, held while attached */
	std::string dir_lock_path;
	line_side *line_gen = nullptr;
	/* With a latency: the TSC cycles it lasts, and the thread that puts
	 * frames in flight into their rings once due. */
	uint64_t latency_cycles = 0;
	dma_engine *dma = nullptr;
	/* A fault or a latency: the data path with their steps compiled in. */
	bool slow_path = false;
	/* The line side's frames by the last read of 0x10C and of 0x108: its
	 * c2h errors and packets, one of them as that register value used it
	 * and the other loaded within the same read. rxfan reads 0x10C before
	 * 0x108, so the two bracket what those register values hold of the
	 * line side's. Written under trace_lock; 0 until such a read. */
	uint64_t line_by_c2h_error_read = 0;
	uint64_t line_by_c2h_packet_read = 0;
};

extern card the_card;

/* The access trace; guarded because tests and the statistics lcore may
 * read registers from threads other than the one that wrote them. */
struct trace_entry {
	char op;
	uint32_t bar, offset, value;
};
extern std::mutex trace_lock;
extern std::vector<trace_entry> trace;
void trace_write(int fd);

/* Register block semantics, for the register layer. */
void block_reset(card &c);
void block_write(card &c, uint32_t bar, uint32_t offset, uint32_t value);
uint32_t block_read(card &c, uint32_t bar, uint32_t offset);
uint32_t counter_value(const card &c, counter_index i);

/* Frame parsing and the RSS engine. */
bool parse_flow_tuple(const rte_mbuf *m, uint32_t tuple[3]);
/* The same, with the offset just past the two ports in *ports_end. */
bool parse_flow_tuple(const rte_mbuf *m, uint32_t tuple[3], uint32_t *ports_end);
/* The tuple the card hashes under a fault of its parser (vlan-blind,
 * ihl-fixed, udp-blind, frag-hashed); under any other fault the same as
 * parse_flow_tuple. */
bool parse_flow_tuple_faulty(const rte_mbuf *m, uint32_t tuple[3], fault_kind fault);
void rss_refresh(const card &c, producer &p);
/* Returns false when RSS is off; otherwise the Toeplitz hash in *hash. */
bool rss_hash(producer &p, const uint32_t tuple[3], uint32_t *hash);

/* Fetches a cache line for writing: x86's prefetchw, which DPDK's build
 * target (corei7) would not let the compiler emit, though every CPU that
 * runs this executes it (older ones as a no-op); a read prefetch elsewhere. */
inline void prefetch_for_write(const void *p)
{
#if defined(__x86_64__)
	asm volatile("prefetchw %0" : : "m"(*(const volatile char *)p));
#else
	__builtin_prefetch(p, 1, 3);
#endif
}

/* The RTL engine (rtl_rss.cpp): whether this stand-in was built with one
 * (Verilator was found); with CARDSIM_ENGINE=rtl, an engine of its own for
 * each producer that will run. */
bool rtl_engine_built();
void rtl_engines_make(card &c);
void rtl_engines_free(card &c);
/* Hands the n tuples to p's engine under p's RSS view (given to it first
 * when the view has changed since it last was); false when the engine has
 * broken its contract, now or before, and no result may be used. */
bool rtl_classify(producer &p, const uint32_t (*tuples)[3], unsigned n, rss_result results[]);
/* Says what a broken engine did and how many frames stayed in it. */
void rtl_engines_report(const card &c);

/* Data path. deliver() classifies n frames and puts each into its queue's
 * ring, with a reference to it that the card takes for the ring; the
 * caller's own reference stays the caller's. */
uint16_t h2c_tx_callback(uint16_t port, uint16_t queue, rte_mbuf *pkts[],
			 uint16_t n, void *arg);
uint16_t c2h_rx_callback(uint16_t port, uint16_t queue, rte_mbuf *pkts[],
			 uint16_t n, uint16_t max, void *arg);
void deliver(card &c, producer &p, rte_mbuf *frames[], const uint32_t (*tuples)[3],
	     unsigned n);

/* Putting classified frames into their rings: sorted by queue, each ring
 * fetched first unless queues_used (the caller's hint of the queues of its
 * last frames, which this updates) has it. count[q] is how many of the k
 * frames go to queue q; the references of frames that find no room are
 * dropped. The caller rings the doorbell. */
struct landing {
	uint32_t in = 0, full = 0;
};
landing c2h_land(card &c, const c2h_desc d[], const uint8_t queue_of[], unsigned k,
		 const unsigned count[n_queues], uint16_t &queues_used,
		 std::atomic<uint64_t> &packets);
inline void ring_doorbell(producer &p)
{
	p.doorbell.store(p.doorbell.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

/* Frames in flight, with a latency (in_flight.cpp). Each producer has a
 * FIFO of this many frames; a host that finds it full has its transmit
 * call take fewer, as with a full h2c ring, and the line side waits. */
constexpr unsigned in_flight_max = CARDSIM_IN_FLIGHT_MAX;
int in_flight_setup(card &c);
int in_flight_start(card &c);
/* How many of n frames producer p can put in flight now. */
unsigned in_flight_fit(const card &c, const producer &p, unsigned n);
/* Puts k descriptors, with the card's references, in flight to their
 * queues; returns how many found no room, whose references are dropped. */
unsigned put_in_flight(card &c, producer &p, const c2h_desc d[], const uint8_t queue_of[],
		       unsigned k);
unsigned in_flight_count(const card &c);
void in_flight_stop(card &c);
/* Drops what is still in flight and frees the FIFOs; after in_flight_stop. */
void in_flight_release(card &c);

/* The one-way fault's flow table of a producer (one_way.cpp), for a line
 * side of this many flows (0 for the host). */
int flow_sides_make(producer &p, uint32_t flows);
void flow_sides_free(producer &p);
/* Whether a frame of this tuple is of the first direction of its flow
 * that p has sent (or of a flow the full table does not hold). */
bool first_direction(producer &p, const uint32_t tuple[3]);
/* Says how many frames passed both ways for want of room in the table. */
void flow_sides_report(const producer &p, const char *who);

/* Line-side traffic. */
int line_side_start(card &c);
void line_side_stop(card &c);

/* The dump directory's lock, so that two runs never write one set of logs.
 * Returns 0, or a negative errno with the holder named in the log. */
int dir_lock_take(card &c);
void dir_lock_release(card &c);

int card_attach(uint16_t port);
/* Ends what the card writes: stops the line side, closes the dump logs,
 * writes the trace and releases the dump directory. Makes no DPDK call but
 * for its log, so that it also serves at process exit. Returns 0, or the
 * negative errno of a dump log that could not be written. */
int card_finish_output(card &c);
/* card_finish_output, then gives back the callbacks, rings and pools. */
int card_detach();

} // namespace cardsim

#endif
