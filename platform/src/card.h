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

struct rte_mbuf;
struct rte_mempool;
struct rte_ring;
struct rte_eth_rxtx_callback;

extern int cardsim_logtype;

#define CARD_LOG(level, ...) \
	rte_log(RTE_LOG_##level, cardsim_logtype, "cardsim: " __VA_ARGS__)

namespace cardsim {

constexpr unsigned n_queues = 16;
/* The most frames the data path takes on in one pass, on either side. */
constexpr unsigned max_burst = 64;
constexpr uint32_t config_bar = 0, user_bar = 2, bypass_bar = 4;
constexpr uint32_t user_bar_size = 4096;

enum reg_offset : uint32_t {
	reg_h2c_packet = 0x100,
	reg_h2c_error = 0x104,
	reg_c2h_packet = 0x108,
	reg_c2h_error = 0x10C,
	reg_control = 0x110,
	reg_hash_len = 0x114,
	reg_key0 = 0x118,
	reg_reserved0 = 0x128,
	reg_block_end = 0x158,
};
constexpr unsigned n_key_words = 4;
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
};
struct card_fault {
	fault_kind kind = fault_kind::none;
	uint32_t arg = 0;	/* N, or Q of dead-queue */
	bool operator==(const card_fault &) const = default;
};
constexpr uint32_t stuck_counter_limit = 1000;
/* The bit of the source address that flip:N turns over: under the rig's
 * symmetric key 0x6D5A6D5A (repeated), flipping input bit 31 (the address's
 * least significant bit) changes the hash by the key rotated left by 31,
 * 0x36AD36AD, whose low four bits (0xD) move the queue. */
constexpr uint32_t flip_mask = 0x00000001;
/* The 40-byte key of the published Toeplitz vectors, for default-key. */
extern const uint8_t published_key[40];

/* Parses CARDSIM_FAULT's NAME or NAME:N; returns 0, or a negative errno
 * after logging what was wrong. */
int parse_fault(const char *setting, const char *text, card_fault &out);
/* "none", "stall" or "misroute:3": the fault as CARDSIM_FAULT names it. */
std::string fault_name(const card_fault &f);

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
};

/* A decimal number from min to max with nothing around it: 0, -EINVAL for
 * a text that is not one, or -ERANGE. Logs nothing. */
int decimal_value(const char *text, uint64_t min, uint64_t max, uint64_t *out);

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
	 * (misroute, dup, flip). */
	uint64_t nth_count = 0;
	/* The c2h queues its last frames went to: the host path fetches their
	 * rings' lines as the next burst comes in. */
	uint16_t queues_used = 0;
	rss_view rss;
	hash_cache cache;
	/* Rung after a burst's frames went into their rings, in a cache line
	 * of its own. The receive callbacks look at it and reach into their
	 * rings only once it has rung since they last looked: a receiver
	 * polling its ring itself would pull the ring's producer line away
	 * again and again, so that fetching it ahead of the next burst would
	 * be in vain, and the producer would pay a miss per ring and burst. */
	alignas(64) std::atomic<uint32_t> doorbell{0};
};
inline void producer_reset(producer &p)
{
	for (auto &c : p.count)
		c.store(0, std::memory_order_relaxed);
	p.nth_count = 0;
	p.queues_used = 0;
	p.doorbell.store(0, std::memory_order_relaxed);
	p.rss = rss_view{};
	p.cache = hash_cache{};
}
enum counter_index { h2c_packet = 0, h2c_error = 1, c2h_packet = 2, c2h_error = 3 };

inline uint64_t count_load(const producer &p, counter_index i)
{
	return p.count[i].load(std::memory_order_relaxed);
}
inline void count_add(producer &p, counter_index i, uint64_t n)
{
	p.count[i].store(p.count[i].load(std::memory_order_relaxed) + n,
			 std::memory_order_relaxed);
}

/* A dump-log record: 24 lowercase hexadecimal digits and a line feed. */
constexpr size_t record_size = 25;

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
};

struct line_side;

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
	int trace_fd = -1;
	int dir_lock_fd = -1;	/* flock of the dump directory, held while attached */
	std::string dir_lock_path;
	line_side *line_gen = nullptr;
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

/* Data path. deliver() classifies n frames and puts each into its queue's
 * ring, with a reference to it that the card takes for the ring; the
 * caller's own reference stays the caller's. */
uint16_t h2c_tx_callback(uint16_t port, uint16_t queue, rte_mbuf *pkts[],
			 uint16_t n, void *arg);
uint16_t c2h_rx_callback(uint16_t port, uint16_t queue, rte_mbuf *pkts[],
			 uint16_t n, uint16_t max, void *arg);
void deliver(card &c, producer &p, rte_mbuf *frames[], const uint32_t (*tuples)[3],
	     unsigned n);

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
