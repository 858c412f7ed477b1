/* The card's faults: what each one does to the same traffic, against a model
 * of the faulty card (records per queue, counters, rsscheck's verdict); the
 * published key and hashes under default-key; fault names and arguments
 * that fail the attach; the older names CARDSIM_MISROUTE and
 * CARDSIM_H2C_STALL; and the fault named at attach. */
#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>

#include <rte_log.h>
#include <rte_mbuf.h>

#include "card_fixture.h"
#include "cardsim.h"
#include "rig/rsscheck.h"
#include "rig/text.h"

using namespace cardsim_test;

namespace {

using Faults = CardTest;
using tuple = std::array<uint32_t, 3>;

// One frame the model expects: the queue whose dump log and receive ring get it, and the tuple its
// record shows, which under flip can differ from the tuple sent.
struct delivery {
	unsigned queue;
	tuple record;
};

/* One row: the fault, what the card does, and the faulty card's model:
 * where frame i (from 1) of tuple t, whose hash under the rig's key
 * selects queue q, ends up. */
struct fault_case {
	const char *fault;
	const char *does;
	// i counts from 1, as the card's N does: with drop:4 the frames lost are 4, 8, 12 and so on.
	// An empty result is a frame that arrives nowhere, two entries are a frame delivered twice.
	std::function<std::vector<delivery>(unsigned i, const tuple &t, unsigned q)> deliveries;
	// Totals after the whole run, stated apart from deliveries because the two can disagree:
	// dead-queue:5 counts 1200 c2h frames though queue 5's never arrive, and stuck-counter shows
	// 1000 h2c packets for 1200 taken.
	uint32_t h2c_packet, c2h_packet, c2h_error;	/* of the frames_sent */
	bool takes_frames;
	// False in the rows whose records lie on queues their logged tuples do not select; faults that
	// lose, repeat or miscount frames leave the rest in place and pass.
	bool rsscheck_passes;
};

// Divisible by 2, 3, 4 and 5, so each row's share is exact: drop:4 loses 300, dup:5 adds 240. It
// must stay even too, since traffic() adds frames in pairs.
constexpr unsigned frames_sent = 1200;	/* past stuck-counter's 1000 */

// words is 3 for addresses and ports, 2 for the addresses alone. The low four bits of the hash
// pick one of 16 queues: a hash ending in 0x2b gives queue 11.
unsigned queue_under(const tuple &t, unsigned words, const uint8_t *key)
{
	return toeplitz(t, words, key) & 15;
}
std::vector<delivery> one(unsigned q, const tuple &t)
{
	return {{q, t}};
}

const std::vector<fault_case> &cases()
{
	static const std::array<uint8_t, 40> published = rig::published_key();
	static const std::array<uint8_t, 16> symmetric = symmetric_key();
	/* Every frame where a correct card puts it. */
	const auto right_queue = [](unsigned, const tuple &t, unsigned q) { return one(q, t); };
	static const std::vector<fault_case> rows = {
		{"none", "a correct card", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		{"misroute:3", "every 3rd frame to the next queue",
		 [](unsigned i, const tuple &t, unsigned q) { return one(i % 3 ? q : (q + 1) & 15, t); },
		 frames_sent, frames_sent, 0, true, false},
		{"stall", "takes no frame",
		 [](unsigned, const tuple &, unsigned) { return std::vector<delivery>{}; },
		 0, 0, 0, false, true},
		{"default-key", "hashes under the published key",
		 [](unsigned, const tuple &t, unsigned) {
			 return one(queue_under(t, 3, published.data()), t);
		 },
		 frames_sent, frames_sent, 0, true, false},
		{"addr-only", "hashes the addresses only",
		 [](unsigned, const tuple &t, unsigned) {
			 return one(queue_under(t, 2, symmetric.data()), t);
		 },
		 frames_sent, frames_sent, 0, true, false},
		{"dead-queue:5", "counts queue 5's frames, delivers none",
		 [](unsigned, const tuple &t, unsigned q) {
			 return q == 5 ? std::vector<delivery>{} : one(q, t);
		 },
		 frames_sent, frames_sent, 0, true, true},
		{"drop:4", "loses every 4th frame uncounted",
		 [](unsigned i, const tuple &t, unsigned q) {
			 return i % 4 ? one(q, t) : std::vector<delivery>{};
		 },
		 frames_sent, frames_sent - frames_sent / 4, 0, true, true},
		/* The same frames vanish, and the h2c packet counter never
		 * saw them. */
		{"lose:4", "loses every 4th frame counted nowhere",
		 [](unsigned i, const tuple &t, unsigned q) {
			 return i % 4 ? one(q, t) : std::vector<delivery>{};
		 },
		 frames_sent - frames_sent / 4, frames_sent - frames_sent / 4, 0, true, true},
		{"dup:5", "delivers every 5th frame twice",
		 [](unsigned i, const tuple &t, unsigned q) {
			 return i % 5 ? one(q, t) : std::vector<delivery>{{q, t}, {q, t}};
		 },
		 frames_sent, frames_sent + frames_sent / 5, 0, true, true},
		{"stuck-counter", "h2c packets stop at 1000", right_queue,
		 1000, frames_sent, 0, true, true},
		{"flip:2", "every 2nd record with the source's lowest bit flipped",
		 [](unsigned i, const tuple &t, unsigned q) {
			 return one(q, i % 2 ? t : tuple{t[0] ^ 1, t[1], t[2]});
		 },
		 frames_sent, frames_sent, 0, true, false},
		{"bad-hash:3", "every 3rd frame reports a wrong hash, on its right queue", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		{"no-hash", "reports no hash with any frame", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		{"one-way", "drops each flow's second direction as c2h errors",
		 [](unsigned i, const tuple &t, unsigned q) {
			 return i % 2 ? one(q, t) : std::vector<delivery>{};
		 },
		 frames_sent, frames_sent / 2, frames_sent / 2, true, true},
		{"corrupt:4", "every 4th frame a copy with a byte changed, its tuple intact", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		/* Under the rig's key, four equal words that are the seed's, and
		 * length 96, the faults of the key and the length do not show. */
		{"fixed-key", "hashes under the seed's key, which is the one programmed", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		{"key-order", "takes the four equal words last first", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		{"key-word0", "takes the first of four equal words four times", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		{"fixed-len", "hashes 96 bits, the length programmed", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		/* The log records what the descriptor held; the host is given
		 * an earlier frame. */
		{"stale:3", "every 3rd handover the queue's previous frame again", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		/* Every frame is of a flow of its own: none has a later one of
		 * its flow to swap with. */
		{"reorder:3", "swaps every 3rd frame of a queue with the next of its flow",
		 right_queue, frames_sent, frames_sent, 0, true, true},
		{"lose-counted:4", "counts every 4th frame as delivered, hands it over never",
		 [](unsigned i, const tuple &t, unsigned q) {
			 return i % 4 ? one(q, t) : std::vector<delivery>{};
		 },
		 frames_sent, frames_sent, 0, true, true},
		/* The key is written before the first frame. */
		{"key-latched", "ignores key writes once traffic has begun", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		/* The untagged 1450-byte TCP frame alone: the parser's faults
		 * read it right (ParserFaultsMisreadOnlyTheirShapes). */
		{"vlan-blind", "reads an untagged frame right", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		{"ihl-fixed", "reads a 20-byte IPv4 header right", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		{"udp-blind", "reads a TCP frame right", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		{"frag-hashed", "reads a frame that is no fragment right", right_queue,
		 frames_sent, frames_sent, 0, true, true},
		{"short-drop", "keeps a frame of 1450 bytes", right_queue,
		 frames_sent, frames_sent, 0, true, true},
	};
	return rows;
}

/* Flows in both directions, a frame of each in turn. */
std::vector<tuple> traffic()
{
	std::mt19937 rng(9);
	std::vector<tuple> out;
	while (out.size() < frames_sent) {
		tuple f = {(uint32_t)rng(), (uint32_t)rng(), (uint32_t)rng()};
		out.push_back(f);
		// The reverse swaps the addresses and also the two 16-bit ports held in the third word:
		// 0x30391F90 becomes 0x1F903039.
		out.push_back({f[1], f[0], f[2] << 16 | f[2] >> 16});
	}
	return out;
}

// A setting without a colon comes back whole, since find then gives npos: misroute:3 becomes
// misroute, stall stays stall.
std::string fault_name_of(const std::string &setting)
{
	return setting.substr(0, setting.find(':'));
}

TEST_F(Faults, EveryFaultDoesWhatItsRowSays)
{
	// Comparing the two sets catches a fault without a row as well as a row whose fault the card
	// does not list. cardsim_fault_get ends the loop by returning nonzero past the last index.
	std::set<std::string> card_faults, rows;
	cardsim_fault f;
	for (size_t i = 0; cardsim_fault_get(i, &f) == 0; i++)
		card_faults.insert(f.name);
	for (const fault_case &fc : cases())
		rows.insert(fault_name_of(fc.fault));
	EXPECT_EQ(rows, card_faults) << "a row for every fault the card has";

	const std::vector<tuple> sent = traffic();
	for (const fault_case &fc : cases()) {
		SCOPED_TRACE(std::string(fc.fault) + ": " + fc.does);
		ASSERT_EQ(attach({{"CARDSIM_FAULT", fc.fault}}), 0);
		program();
		std::vector<rte_mbuf *> frames;
		for (const tuple &t : sent)
			frames.push_back(make_frame(test_pool(), shape_of(t)));
		EXPECT_EQ(send(frames), fc.takes_frames ? frames_sent : 0u);
		unsigned delivered[16];
		for (unsigned q = 0; q < 16; q++) {
			std::vector<rte_mbuf *> got = drain(q);
			delivered[q] = (unsigned)got.size();
			rte_pktmbuf_free_bulk(got.data(), (unsigned)got.size());
		}
		cardsim_counters c = card_counters();
		ASSERT_EQ(cardsim_detach(), 0);

		std::string expect[16];
		unsigned expect_count[16] = {};
		for (unsigned i = 0; i < sent.size() && fc.takes_frames; i++) {
			unsigned q = symmetric_hash(sent[i]) & 15;
			// Records are added in the order sent, and the comparison below is of whole strings,
			// so a log with the right records in the wrong order fails too.
			for (const delivery &d : fc.deliveries(i + 1, sent[i], q)) {
				expect[d.queue] += rig::record_of(d.record);
				expect_count[d.queue]++;
			}
		}
		for (unsigned q = 0; q < 16; q++) {
			EXPECT_EQ(dump_log(q), expect[q]) << "queue " << q;
			EXPECT_EQ(delivered[q], expect_count[q]) << "queue " << q;
		}
		EXPECT_EQ(c.h2c_packet, fc.h2c_packet);
		EXPECT_EQ(c.c2h_packet, fc.c2h_packet);
		EXPECT_EQ(c.h2c_error, 0u);
		EXPECT_EQ(c.c2h_error, fc.c2h_error);
		// Without a path to the checker the row rests on the model alone. With one, a failing row
		// needs exit status 1 exactly, so another error status is not taken for a verdict.
		if (!rig::rsscheck_path().empty()) {
			rig::Result v = rig::run_rsscheck(dir);
			EXPECT_EQ(v.exit_code, fc.rsscheck_passes ? 0 : 1) << v.out;
		}
	}
}

/* A parser fault on the one shape it misreads, beside a correct card: the
 * tuple it hashes and logs (read from the frame's bytes where the faulty
 * parser looks), or the frame dropped and counted. */
struct parser_case {
	const char *name;
	frame_shape shape;
	const char *fault;
	/* Offsets in the frame of the addresses and of the ports the card
	 * reads; 0: the frame is not delivered. */
	unsigned addrs_at, ports_at;
	bool ports_zero; /* the ports it hashes are 0 */
	uint32_t h2c_error, c2h_error;
};

frame_shape tagged()
{
	frame_shape s;
	s.vlan = true;
	return s;
}
frame_shape with_options()
{
	frame_shape s;
	s.ihl = 7;
	return s;
}
frame_shape udp()
{
	frame_shape s;
	s.proto = 17;
	return s;
}
frame_shape later_fragment()
{
	frame_shape s;
	s.frag = 0x20b9; /* MF, at byte 1480 */
	return s;
}
frame_shape short_frame(uint16_t len)
{
	frame_shape s;
	s.len = len;
	return s;
}

const parser_case parser_cases[] = {
	{"tagged, correct", tagged(), "none", 30, 38, false, 0, 0},
	{"tagged, vlan-blind", tagged(), "vlan-blind", 26, 34, false, 0, 0},
	{"options, correct", with_options(), "none", 26, 42, false, 0, 0},
	{"options, ihl-fixed", with_options(), "ihl-fixed", 26, 34, false, 0, 0},
	{"UDP, correct", udp(), "none", 26, 34, false, 0, 0},
	{"UDP, udp-blind", udp(), "udp-blind", 26, 34, true, 0, 0},
	{"later fragment, correct", later_fragment(), "none", 0, 0, false, 1, 0},
	{"later fragment, frag-hashed", later_fragment(), "frag-hashed", 26, 34, false, 0, 0},
	{"127 bytes, correct", short_frame(127), "none", 26, 34, false, 0, 0},
	{"127 bytes, short-drop", short_frame(127), "short-drop", 0, 0, false, 0, 1},
	{"128 bytes, short-drop", short_frame(128), "short-drop", 26, 34, false, 0, 0},
};

uint32_t be32_at(const std::vector<uint8_t> &f, unsigned at)
{
	return (uint32_t)f[at] << 24 | (uint32_t)f[at + 1] << 16 | (uint32_t)f[at + 2] << 8 | f[at + 3];
}

TEST_F(Faults, ParserFaultsMisreadOnlyTheirShapes)
{
	for (const parser_case &pc : parser_cases) {
		SCOPED_TRACE(pc.name);
		ASSERT_EQ(attach({{"CARDSIM_FAULT", pc.fault}}), 0);
		program();
		ASSERT_EQ(send(pc.shape), 1u);
		unsigned delivered_on = 16, delivered = 0;
		for (unsigned q = 0; q < 16; q++) {
			std::vector<rte_mbuf *> got = drain(q);
			if (!got.empty())
				delivered_on = q;
			delivered += (unsigned)got.size();
			rte_pktmbuf_free_bulk(got.data(), (unsigned)got.size());
		}
		cardsim_counters c = card_counters();
		ASSERT_EQ(cardsim_detach(), 0);
		EXPECT_EQ(c.h2c_packet, 1u);
		EXPECT_EQ(c.h2c_error, pc.h2c_error);
		EXPECT_EQ(c.c2h_error, pc.c2h_error);
		if (pc.addrs_at == 0) {
			EXPECT_EQ(delivered, 0u);
			continue;
		}
		const std::vector<uint8_t> f = frame_bytes(pc.shape);
		const tuple read = {be32_at(f, pc.addrs_at), be32_at(f, pc.addrs_at + 4),
				    pc.ports_zero ? 0 : be32_at(f, pc.ports_at)};
		EXPECT_EQ(delivered, 1u);
		EXPECT_EQ(delivered_on, symmetric_hash(read) & 15);
		EXPECT_EQ(dump_log(delivered_on), rig::record_of(read));
	}
}

/* The bit flip:N turns over moves every record it damages off the queue
 * its hash selects, whatever the tuple. */
TEST_F(Faults, EveryFlippedRecordLiesOnAQueueItsHashDoesNotSelect)
{
	ASSERT_EQ(attach({{"CARDSIM_FAULT", "flip:1"}}), 0);
	program();
	const std::vector<tuple> sent = traffic();
	for (const tuple &t : sent)
		ASSERT_EQ(send(shape_of(t)), 1u);
	drain_all();
	ASSERT_EQ(cardsim_detach(), 0);
	unsigned records = 0;
	for (unsigned q = 0; q < 16; q++) {
		for (const std::string &r : rig::split_lines(dump_log(q))) {
			records++;
			// A Toeplitz hash is linear: turning over one input bit XORs a fixed stretch of the
			// key into the hash, whatever the other bits are. For the source's lowest bit and a
			// key of repeated 0x6D5A that is 0x36AD36AD, whose low four bits are 13, so a record
			// logged on queue 7 hashes to queue 7 ^ 13 = 10.
			EXPECT_NE(symmetric_hash(words_of(r)) & 15, q) << r;
		}
	}
	// Without this count empty logs would pass, as the loop above would check nothing.
	EXPECT_EQ(records, sent.size());
}

TEST_F(Faults, DefaultKeyIsThePublishedOneAndReproducesItsHashes)
{
	uint8_t key[40];
	cardsim_fault_key(key);
	std::array<uint8_t, 40> published = rig::published_key();
	EXPECT_TRUE(std::equal(published.begin(), published.end(), key));

	ASSERT_EQ(attach({{"CARDSIM_FAULT", "default-key"}}), 0);
	const std::vector<rig::published_vector> vectors = rig::published_vectors();
	ASSERT_EQ(vectors.size(), 5u);
	for (uint32_t len : {96u, 64u}) {
		program(len);	/* the rig's key, which the card ignores */
		for (const rig::published_vector &p : vectors) {
			frame_shape s;
			s.src = p.src_addr;
			s.dst = p.dst_addr;
			s.sport = p.src_port;
			s.dport = p.dst_port;
			uint32_t want = len == 96 ? p.hash_ipv4_tcp : p.hash_ipv4;
			ASSERT_EQ(send(s), 1u);
			std::vector<rte_mbuf *> got = drain(want & 15);
			ASSERT_EQ(got.size(), 1u) << std::hex << "len " << len << " src " << p.src_addr;
			EXPECT_EQ(got[0]->hash.rss, want) << std::hex << "len " << len;
			rte_pktmbuf_free(got[0]);
		}
	}
}

/* A fault the card does not understand fails the attach and says why. */
TEST_F(Faults, NamesAndArgumentsNotUnderstoodFailTheAttach)
{
	struct row {
		const char *value;
		int err;
		const char *says;
	};
	// The error code tells form from value: text that is no known name or no plain decimal gives
	// -EINVAL, a number outside the range -ERANGE, as with 4294967296, one past the largest 32-bit
	// value. Nothing is trimmed or case-folded.
	const row rows[] = {
		{"", -EINVAL, "CARDSIM_FAULT is set but empty"},
		{"stal", -EINVAL, "CARDSIM_FAULT=stal: no such fault; the faults are none, "
				  "misroute:N (1 to 4294967295), stall,"},
		{"Stall", -EINVAL, "no such fault"},
		{" stall", -EINVAL, "no such fault"},
		{"misroute=3", -EINVAL, "no such fault"},
		{"stall:1", -EINVAL, "CARDSIM_FAULT=stall:1: stall takes no argument"},
		{"default-key:", -EINVAL, "default-key takes no argument"},
		{"drop", -EINVAL, "CARDSIM_FAULT=drop: drop needs an argument, drop:N (1 to 4294967295)"},
		{"dup:", -EINVAL, "the argument of dup is not a decimal number"},
		{"flip:x", -EINVAL, "CARDSIM_FAULT=flip:x: the argument of flip is not a decimal number"},
		{"misroute:-1", -EINVAL, "not a decimal number"},
		{"misroute:+1", -EINVAL, "not a decimal number"},
		{"misroute:3 ", -EINVAL, "not a decimal number"},
		{"dead-queue:1:2", -EINVAL, "not a decimal number"},
		{"misroute:0", -ERANGE, "CARDSIM_FAULT=misroute:0: the argument of misroute is out of "
					"range (1 to 4294967295)"},
		{"drop:4294967296", -ERANGE, "out of range"},
		{"dead-queue:16", -ERANGE, "the argument of dead-queue is out of range (0 to 15)"},
	};
	for (const row &r : rows) {
		std::string text;
		{
			log_capture log;
			EXPECT_EQ(attach({{"CARDSIM_FAULT", r.value}}), r.err) << "\"" << r.value << "\"";
			text = log.text();
		}
		EXPECT_EQ(cardsim_attached_port(), -1) << "\"" << r.value << "\"";
		EXPECT_NE(text.find(r.says), std::string::npos) << "\"" << r.value << "\"\n" << text;
	}
	// The last row's value must leave the environment, or this attach would be refused for it as
	// well.
	unsetenv("CARDSIM_FAULT");
	EXPECT_EQ(attach(), 0) << "the refusals left nothing behind";
}

/* Both ends of every fault's argument range are taken and one past either
 * end is refused, whatever the table holds. */
TEST_F(Faults, EveryArgumentTakesItsRangeAndNothingPastIt)
{
	cardsim_fault f;
	for (size_t i = 0; cardsim_fault_get(i, &f) == 0; i++) {
		if (f.arg == nullptr)
			continue;
		std::string name = std::string(f.name) + ":";
		std::vector<std::pair<std::string, int>> values = {
			{std::to_string(f.min), 0},
			{std::to_string(f.max), 0},
			{std::to_string(f.max + 1), -ERANGE},
		};
		// Below a minimum of 0, as dead-queue has, there is only -1, which does not count as a
		// decimal number and would give -EINVAL instead.
		if (f.min > 0)
			values.push_back({std::to_string(f.min - 1), -ERANGE});
		for (const auto &[v, err] : values) {
			EXPECT_EQ(attach({{"CARDSIM_FAULT", name + v}}), err) << name << v;
			if (cardsim_attached_port() >= 0) {
				drain_all();
				EXPECT_EQ(cardsim_detach(), 0);
			}
		}
	}
}

/* CARDSIM_MISROUTE=N and CARDSIM_H2C_STALL=1 are misroute:N and stall; two
 * different faults at once are refused. The fault in effect is named at
 * attach at NOTICE, which shows at the default log level. */
TEST_F(Faults, OlderNamesAreTheSameFaultsAndTwoFaultsAreRefused)
{
	struct row {
		std::map<std::string, std::string> env;
		int err;
		const char *says;	/* of the attach line, or of the refusal */
	};
	// An older name set to 0 chooses nothing, so it goes with dead-queue:0; a CARDSIM_FAULT of
	// none is a choice and clashes with a stall. The same fault with another argument, 3 against
	// 4, counts as two faults.
	const row rows[] = {
		{{}, 0, ", fault none, sink 0"},
		{{{"CARDSIM_FAULT", "none"}}, 0, ", fault none, sink 0"},
		{{{"CARDSIM_MISROUTE", "3"}}, 0, ", fault misroute:3, sink 0"},
		{{{"CARDSIM_H2C_STALL", "1"}}, 0, ", fault stall, sink 0"},
		{{{"CARDSIM_MISROUTE", "0"}, {"CARDSIM_H2C_STALL", "0"}}, 0, ", fault none, sink 0"},
		{{{"CARDSIM_FAULT", "misroute:3"}, {"CARDSIM_MISROUTE", "3"}}, 0, ", fault misroute:3, "},
		{{{"CARDSIM_FAULT", "stall"}, {"CARDSIM_H2C_STALL", "1"}}, 0, ", fault stall, "},
		{{{"CARDSIM_FAULT", "dead-queue:0"}, {"CARDSIM_MISROUTE", "0"}}, 0, ", fault dead-queue:0, "},
		{{{"CARDSIM_FAULT", "misroute:3"}, {"CARDSIM_MISROUTE", "4"}}, -EINVAL,
		 "CARDSIM_FAULT names fault misroute:3 and CARDSIM_MISROUTE names fault misroute:4: "
		 "one fault per run"},
		{{{"CARDSIM_FAULT", "dup:2"}, {"CARDSIM_MISROUTE", "2"}}, -EINVAL, "one fault per run"},
		{{{"CARDSIM_FAULT", "none"}, {"CARDSIM_H2C_STALL", "1"}}, -EINVAL,
		 "CARDSIM_FAULT names fault none and CARDSIM_H2C_STALL names fault stall"},
		{{{"CARDSIM_FAULT", "drop:2"}, {"CARDSIM_H2C_STALL", "1"}}, -EINVAL, "one fault per run"},
		{{{"CARDSIM_MISROUTE", "3"}, {"CARDSIM_H2C_STALL", "1"}}, -EINVAL,
		 "CARDSIM_MISROUTE names fault misroute:3 and CARDSIM_H2C_STALL names fault stall"},
		{{{"CARDSIM_FAULT", "drop:2"}, {"CARDSIM_SINK", "1"}}, -EINVAL,
		 "CARDSIM_SINK=1 and fault drop:2 exclude each other"},
		{{{"CARDSIM_H2C_STALL", "1"}, {"CARDSIM_SINK", "1"}}, -EINVAL,
		 "CARDSIM_SINK=1 and fault stall exclude each other"},
	};
	// The level is set to NOTICE so that an attach line logged at INFO would not be seen. The loop
	// uses EXPECT alone, as an ASSERT would return before the level is put back to INFO.
	rte_log_set_level_pattern("cardsim", RTE_LOG_NOTICE);
	for (const row &r : rows) {
		std::string what;
		for (const auto &[k, v] : r.env)
			what += k + "=" + v + " ";
		std::string text;
		{
			log_capture log;
			EXPECT_EQ(attach(r.env), r.err) << what;
			text = log.text();
		}
		EXPECT_NE(text.find(r.says), std::string::npos) << what << "\n" << text;
		if (cardsim_attached_port() >= 0) {
			drain_all();
			EXPECT_EQ(cardsim_detach(), 0);
		}
		// Otherwise a row inherits the settings before it: CARDSIM_MISROUTE=3 of the third row
		// would make the fourth, a stall, two faults and so a refusal.
		clear_settings();
	}
	rte_log_set_level_pattern("cardsim", RTE_LOG_INFO);
}

/* What a rig reads of the attach line: the fault, the log cap and the
 * room of the c2h rings. */
TEST_F(Faults, AttachLineNamesTheFaultTheCapAndTheRingRoom)
{
	std::string text;
	{
		log_capture log;
		ASSERT_EQ(attach({{"CARDSIM_FAULT", "dup:7"}, {"CARDSIM_DUMP_MAX", "5000"}}), 0);
		text = log.text();
	}
	// The line is matched up to its newline, so the values of settings left unset, such as seed 1,
	// are pinned here too.
	EXPECT_NE(text.find("cardsim: attached to port 0: c2h rings of 1024, dump logs " + dir +
			    " (cap 5000), trace off, flows 0 (seed 1, 100000/s), fault dup:7, sink 0\n"),
		  std::string::npos) << text;
}

} // namespace
