/* Expected rxfan output and the cutting of captured output into its parts. */
#include "rig/rxfan_output.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "rig/text.h"

namespace rig {

// Builds the text rxfan is expected to print and turns captured output back into numbers, for
// exact comparison. The render functions hold the formats, and each parse function reads the
// numbers out, renders them again and accepts the text only if the two are identical. cut_output
// first takes out the lines other threads print, then walks the screens and the verify blocks
// behind them, parsing each and keeping the first failure in problem. match_lines does the
// comparison for plain lines such as those from startup_lines.
const char signal_line[] = "\n\nSignal 2 received, preparing to exit...\n";
const char closing_lines[] = "Closing port 0... Done\nBye...\n";

// The header declares these arrays extern without a size. The definitions here complete their
// types, so cut_output can use sizeof, less one for the terminating null, as their length.
const char screen_clear[] = "\x1b[2J\x1b[1;1H";
const char screen_rule[] = "\n====================================================\n";

std::string usage_text(const std::string &program)
{
	return program + " [EAL options] -- -p PORTMASK [-q NQ]\n"
	       "  -p PORTMASK: hexadecimal bitmask of ports to configure\n"
	       "  -q NQ: number of queue (=ports) per lcore (default is 1)\n"
	       "  -T PERIOD: statistics will be refreshed each PERIOD seconds (0 to disable, 10 default, 86400 maximum)\n"
	       "  --[no-]mac-updating: Enable or disable MAC addresses updating (enabled by default)\n"
	       "      When enabled:\n"
	       "       - The source MAC address is replaced by the TX port MAC address\n"
	       "       - The destination MAC address is replaced by 02:00:00:00:00:TX_PORT_ID\n"
	       "  --flows N: the test frames carry N flows (1 to 512), each in both directions\n"
	       "  --report FILE: at the end of the run, write its counters and flows to FILE as JSON\n"
	       "  --key W0,W1,W2,W3: the card's 128-bit hash key as four hexadecimal words, W0 its first 32 bits "
	       "(default 6d5a6d5a four times)\n"
	       "  --rekey SECONDS:W0,W1,W2,W3: after SECONDS of traffic (up to 3 decimals), write this key to the "
	       "card as --key takes it; --verify judges each frame by the key in force\n"
	       "  --hash-len BITS: the card hashes addresses and ports (96, the default) or addresses alone (64)\n"
	       "  --drain: at the end of the run, wait up to 1 s for the card to settle before its counters are read\n"
	       "  --capture DIR: log the flow of every frame received on queue Q to DIR/dump_log_Q, as the card's dump logs\n"
	       "  --capture-max N: --capture logs at most N frames per queue (0 to 4294967295, default 1000000)\n"
	       "  --verify: check every frame received: the queue its hash selects, the hash reported with it, its "
	       "bytes against the frames sent\n"
	       "  --idle MODE: a receive lcore whose queue is empty busy-polls (poll, the default) or sleeps "
	       "briefly (sleep)\n"
	       "  --window N: send at most N frames ahead of those received or counted lost by the card "
	       "(0 to 1048576, auto: half a receive ring; default 0, open loop)\n"
	       "  --rate PPS: send at most PPS frames a second (1 to 1000000000; default unpaced)\n"
	       "  --frames SHAPE[,SHAPE...]: send frames of these shapes (tcp, the default; udp, vlan, options, "
	       "fragment, other; all: every one)\n"
	       "  --sizes N[,N...]: send frames of these lengths in turn (64 to 9000, default 1450; imix: 7 of 64, "
	       "4 of 594, 1 of 1518)\n"
	       "  --print-flows: print the flows that --flows, --key and --hash-len choose, each with the "
	       "queues of its two directions, as JSON, and exit before the EAL starts\n";
}

// Adds no line end of its own: cause must bring the one the program printed.
std::string rte_exit_text(const std::string &cause)
{
	return "EAL: Error - exiting with code: 1\n  Cause: " + cause;
}

// The arguments go to a varargs call, so f must take an unsigned first and a 64-bit count second,
// in that order.
static std::string fmt(const char *f, unsigned a, uint64_t b)
{
	char buf[128];
	snprintf(buf, sizeof(buf), f, a, b);
	return buf;
}

std::string render_screen(const Screen &s)
{
	std::string t = screen_clear;
	t += "\nPort statistics ====================================";
	t += "\nStatistics for port 0 ------------------------------";
	// The widths make each number end in column 38: here 25 characters of label and 13 of number,
	// for a receive queue 29 and 9. They are minimums, so a received count of ten digits makes its
	// line one character longer instead of being cut.
	t += fmt("\nPackets sent (queue %2u): %13" PRIu64, 0, s.sent);
	for (unsigned q = 0; q < 16; q++)
		t += fmt("\nPackets received (queue %2u): %9" PRIu64, q, s.received[q]);
	char buf[512];
	snprintf(buf, sizeof(buf), "\nPackets dropped: %21" PRIu64, s.dropped);
	t += buf;
	snprintf(buf, sizeof(buf),
		 "\nAggregate statistics ==============================="
		 "\nTotal packets sent: %18" PRIu64 "\nTotal packets received: %14" PRIu64
		 "\nTotal packets dropped: %15" PRIu64 "\nHardware h2c packet: %17" PRIu64
		 "\nHardware h2c error: %18" PRIu64 "\nHardware c2h packet: %17" PRIu64
		 "\nHardware c2h error: %18" PRIu64,
		 s.total_sent, s.total_received, s.total_dropped, s.h2c_packet, s.h2c_error,
		 s.c2h_packet, s.c2h_error);
	t += buf;
	t += screen_rule;
	return t;
}

std::optional<Screen> parse_screen(const std::string &text, std::string *why)
{
	std::vector<std::string> lines = split_lines(text);
	// Clear sequence, two titles, 18 per-queue and dropped lines, the aggregate title, seven
	// totals and the closing rule: 1 + 2 + 18 + 1 + 7 + 1 = 30. Checking this first lets the code
	// below use fixed line numbers and indices into v.
	if (lines.size() != 30) {
		*why = "screen has " + std::to_string(lines.size()) + " lines, not 30";
		return std::nullopt;
	}
	std::vector<uint64_t> v;
	/* Lines 3 to 20 and 22 to 28 end in a number after ": ". */
	for (size_t i = 0; i < lines.size(); i++) {
		if ((i >= 3 && i <= 20) || (i >= 22 && i <= 28)) {
			size_t colon = lines[i].rfind(": ");
			if (colon == std::string::npos) {
				*why = "no number in line " + std::to_string(i) + ": " + lines[i];
				return std::nullopt;
			}
			// strtoull skips the padding spaces and gives 0 where there is no digit. Such a bad
			// line is not noticed here but by the comparison at the end.
			v.push_back(strtoull(lines[i].c_str() + colon + 2, nullptr, 10));
		}
	}
	Screen s;
	s.sent = v[0];
	for (int q = 0; q < 16; q++)
		s.received[q] = v[1 + q];
	s.dropped = v[17];
	s.total_sent = v[18];
	s.total_received = v[19];
	s.total_dropped = v[20];
	s.h2c_packet = v[21];
	s.h2c_error = v[22];
	s.c2h_packet = v[23];
	s.c2h_error = v[24];
	// Rendering again checks what the loop skipped: labels, queue numbers, padding and titles. A
	// changed label with a good number still fails here.
	std::string want = render_screen(s);
	if (want != text) {
		*why = "screen differs from its format:\n--- seen ---\n" + text + "--- expected ---\n" + want;
		return std::nullopt;
	}
	return s;
}

// The order is that of the second index of VerifyBlock::queue and of total; the header row and the
// number columns both follow it.
const char *const verify_count_names[verify_counts] = {"checked", "wrong_queue", "wrong_hash", "no_hash",
							"corrupt", "foreign", "no_tuple"};
const char verify_block_head[] = "\nVerify statistics ==================================";

// label carries its own leading newline and is five characters wide after it, which
// parse_verify_block relies on to find the first number.
static std::string verify_row(const char *label, const uint64_t counts[verify_counts])
{
	std::string t = label;
	for (unsigned k = 0; k < verify_counts; k++) {
		char buf[32];
		snprintf(buf, sizeof(buf), " %12" PRIu64, counts[k]);
		t += buf;
	}
	return t;
}

std::string render_verify_block(const VerifyBlock &b)
{
	std::string t = verify_block_head;
	t += "\nQueue";
	for (const char *name : verify_count_names) {
		char buf[32];
		snprintf(buf, sizeof(buf), " %12s", name);
		t += buf;
	}
	for (unsigned q = 0; q < 16; q++) {
		char label[16];
		snprintf(label, sizeof(label), "\n%5u", q);
		t += verify_row(label, b.queue[q]);
	}
	t += verify_row("\nTotal", b.total);
	t += screen_rule;
	return t;
}

/* Lines 3 to 19 (queues 0 to 15, then the totals) hold the numbers. */
std::optional<VerifyBlock> parse_verify_block(const std::string &text, std::string *why)
{
	std::vector<std::string> lines = split_lines(text);
	if (lines.size() != 21) {
		*why = "verify block has " + std::to_string(lines.size()) + " lines, not 21";
		return std::nullopt;
	}
	VerifyBlock b;
	for (unsigned row = 0; row < 17; row++) {
		// Steps over the label, either a queue number padded to five characters or "Total".
		const char *p = lines[3 + row].c_str() + 5;
		uint64_t *counts = row < 16 ? b.queue[row] : b.total;
		for (unsigned k = 0; k < verify_counts; k++) {
			char *end = nullptr;
			counts[k] = strtoull(p, &end, 10);
			// Each number starts where the last one ended. With no digits left, end stays at p and
			// the remaining counts become 0, which the comparison below then rejects.
			p = end;
		}
	}
	std::string want = render_verify_block(b);
	if (want != text) {
		*why = "verify block differs from its format:\n--- seen ---\n" + text + "--- expected ---\n" + want;
		return std::nullopt;
	}
	return b;
}

// Removes each occurrence of what and records where it stood, as an offset in the returned text.
// With a two-character what, "ab##cd##" gives "abcd" and offsets 2 and 4. what must not be empty,
// since its length is what moves the search on.
static std::string take_out(const std::string &text, const std::string &what, std::vector<size_t> *at)
{
	std::string rest;
	size_t pos = 0;
	for (size_t f = text.find(what); f != std::string::npos; f = text.find(what, pos)) {
		rest.append(text, pos, f - pos);
		at->push_back(rest.size());
		pos = f + what.size();
	}
	rest.append(text, pos, std::string::npos);
	return rest;
}

Output cut_output(const std::string &out, const std::vector<std::string> &other_lines)
{
	Output o;
	o.rest = out;
	// Taken out before the others, so the offsets recorded below need no correction for these
	// lines.
	for (const auto &line : other_lines) {
		std::vector<size_t> ignored;
		o.rest = take_out(o.rest, line, &ignored);
	}
	o.rest = take_out(o.rest, signal_line, &o.signal_at);
	o.rest = take_out(o.rest, "populate_pkts\n", &o.populate_at);
	/* Offsets of the signal line move back by what was taken out before them. */
	for (size_t &s : o.signal_at) {
		const size_t len = sizeof("populate_pkts\n") - 1;
		size_t before = 0;
		// populate_at[k] no longer counts the k builder lines before it, so k * len is added back
		// to compare positions in the same text. With len 14, populate_at {10, 20} and s 30, the
		// lines stood at 10 and 34; only the first precedes the signal, and s becomes 16.
		for (size_t k = 0; k < o.populate_at.size(); k++)
			if (o.populate_at[k] + k * len < s)
				before++;
		s -= before * len;
	}

	size_t first = o.rest.find(screen_clear);
	if (first == std::string::npos) {
		/* No screen at all: start-up lines, then the close-down. */
		size_t n = sizeof(closing_lines) - 1;
		// The size check comes first because size() - n would wrap round on a shorter text.
		bool closed = o.rest.size() >= n && o.rest.compare(o.rest.size() - n, n, closing_lines) == 0;
		o.startup = closed ? o.rest.substr(0, o.rest.size() - n) : o.rest;
		o.tail = closed ? closing_lines : "";
		return o;
	}
	o.startup = o.rest.substr(0, first);
	size_t pos = first;
	while (pos != std::string::npos && o.rest.compare(pos, sizeof(screen_clear) - 1, screen_clear) == 0) {
		// The rule begins with a newline, so the titles, which have equals signs after words,
		// cannot match it. If the rule is missing, the loop ends with pos still at the clear
		// sequence, and the unfinished screen goes into tail.
		size_t end = o.rest.find(screen_rule, pos);
		if (end == std::string::npos)
			break;
		end += sizeof(screen_rule) - 1;
		o.screen_text.push_back(o.rest.substr(pos, end - pos));
		o.screen_end.push_back(end);
		std::string why;
		// A screen that fails to parse stays in screen_text but adds nothing to screens, so the
		// two line up by index only while problem is empty.
		auto s = parse_screen(o.screen_text.back(), &why);
		if (s)
			o.screens.push_back(*s);
		else if (o.problem.empty())
			o.problem = "screen " + std::to_string(o.screen_text.size()) + ": " + why;
		pos = end;
		const size_t head = sizeof(verify_block_head) - 1;
		// A verify block is optional after each screen; without one the loop goes straight on to
		// look for the next clear sequence.
		if (o.rest.compare(pos, head, verify_block_head) != 0)
			continue;
		end = o.rest.find(screen_rule, pos);
		if (end == std::string::npos)
			break;
		end += sizeof(screen_rule) - 1;
		o.verify_text.push_back(o.rest.substr(pos, end - pos));
		auto b = parse_verify_block(o.verify_text.back(), &why);
		if (b)
			o.verify_blocks.push_back(*b);
		else if (o.problem.empty())
			o.problem = "verify block " + std::to_string(o.verify_text.size()) + ": " + why;
		pos = end;
	}
	o.tail = pos == std::string::npos ? std::string() : o.rest.substr(pos);
	return o;
}

std::vector<std::string> startup_lines(unsigned rx_lcore, bool mac_updating)
{
	// Patterns carry no line end, and the two empty ones stand for blank lines. Only the first
	// depends on mac_updating and only the third on rx_lcore.
	return {
		std::string("MAC updating ") + (mac_updating ? "enabled" : "disabled"),
		"Notice: odd number of ports in portmask.",
		"Lcore " + std::to_string(rx_lcore) + ": RX port 0",
		"Initializing port 0... done: ",
		"Port 0, MAC address: <MAC>",
		"",
		"",
		"Checking link statusdone",
		"Port0 Link Up. Speed 10000 Mbps - full-duplex",
		"QDMA Config bar idx: 0",
		"QDMA User bar idx: 2",
		"QDMA Bypass bar idx: 4",
		"QDMA arg setting done",
	};
}

std::string match_lines(const std::string &text, const std::vector<std::string> &patterns)
{
	static const std::regex mac("[0-9A-F]{2}(:[0-9A-F]{2}){5}");
	std::vector<std::string> lines = split_lines(text);
	if (!text.empty() && text.back() != '\n')
		return "text does not end with a line end:\n" + text;
	// Running to the longer of the two lists reports a missing or an extra line as a difference,
	// with "<no line>" on the short side.
	for (size_t i = 0; i < std::max(lines.size(), patterns.size()); i++) {
		std::string seen = i < lines.size() ? lines[i] : "<no line>";
		std::string want = i < patterns.size() ? patterns[i] : "<no line>";
		size_t m = want.find("<MAC>");
		bool ok;
		// The text before the placeholder must be equal, and the whole remainder of the seen line
		// must be six uppercase hexadecimal pairs. For "Port 0, MAC address: <MAC>" m is 21. The
		// placeholder therefore belongs at the end of a pattern.
		if (m != std::string::npos && seen.size() >= m)
			ok = seen.compare(0, m, want, 0, m) == 0 &&
			     std::regex_match(seen.substr(m), mac);
		else
			ok = seen == want;
		if (!ok)
			return "line " + std::to_string(i + 1) + ": seen \"" + seen + "\", expected \"" +
			       want + "\"\n--- whole text ---\n" + text;
	}
	return "";
}

} // namespace rig
