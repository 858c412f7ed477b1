/* What rxfan prints, rebuilt from its formats, and the reading of a captured
 * standard output into start-up lines, statistics screens and close-down
 * lines, so that tests compare the binary's output exactly. */
#ifndef RIG_RXFAN_OUTPUT_H
#define RIG_RXFAN_OUTPUT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rig {

std::string usage_text(const std::string &program);

/* The "Cause: " text rte_exit leaves on standard error, e.g.
 * "EAL: Error - exiting with code: 1\n  Cause: Invalid RXFAN arguments\n". */
std::string rte_exit_text(const std::string &cause);

/* The two strings that frame every statistics screen. */
extern const char screen_clear[]; /* ESC [2J ESC [1;1H */
extern const char screen_rule[];  /* "\n" 52 equals signs "\n" */

extern const char signal_line[]; /* "\n\nSignal 2 received, preparing to exit...\n" */
extern const char closing_lines[]; /* "Closing port 0... Done\nBye...\n" */

struct Screen {
	uint64_t sent = 0;
	uint64_t received[16] = {};
	uint64_t dropped = 0;
	uint64_t total_sent = 0, total_received = 0, total_dropped = 0;
	uint64_t h2c_packet = 0, h2c_error = 0, c2h_packet = 0, c2h_error = 0;
};

/* One screen for port 0 exactly as draw_stats_screen prints it, from the
 * clear sequence to the newline after the closing rule. */
std::string render_screen(const Screen &s);

/* The numbers of one screen's text; nothing when a line is missing or the
 * text differs from what render_screen makes of those numbers. */
std::optional<Screen> parse_screen(const std::string &text, std::string *why);

/* The block that follows every screen of a run with --verify: its counts
 * per queue in the order of verify_count_names, and their totals. */
constexpr unsigned verify_counts = 7;
extern const char *const verify_count_names[verify_counts]; /* "checked", ... "no_tuple" */
extern const char verify_block_head[]; /* "\nVerify statistics " and equals signs */

struct VerifyBlock {
	uint64_t queue[16][verify_counts] = {};
	uint64_t total[verify_counts] = {};
};

/* The block exactly as rxfan prints it, from its head to the newline after
 * its closing rule. */
std::string render_verify_block(const VerifyBlock &b);
std::optional<VerifyBlock> parse_verify_block(const std::string &text, std::string *why);

/* Standard output cut into its parts. The signal line and the builder's
 * line are taken out first (they come from other threads at any moment
 * between whole writes) and their offsets in what remains are kept. */
struct Output {
	std::string rest;		    /* output without those lines */
	std::vector<size_t> signal_at;	    /* offsets in rest */
	std::vector<size_t> populate_at;    /* offsets in rest */
	std::string startup;		    /* up to the first screen */
	std::vector<std::string> screen_text;
	std::vector<size_t> screen_end;	    /* offset in rest after each screen */
	std::vector<Screen> screens;	    /* parsed, one per screen_text */
	std::vector<std::string> verify_text; /* the blocks that follow screens */
	std::vector<VerifyBlock> verify_blocks; /* parsed, one per verify_text */
	std::string tail;		    /* after the last screen */
	std::string problem;		    /* first screen that did not parse */
};

Output cut_output(const std::string &out, const std::vector<std::string> &other_lines = {});

/* The start-up lines of a normal run on the stand-in (port 0 a null device
 * whose link is up), one pattern per line; "<MAC>" stands for the address. */
std::vector<std::string> startup_lines(unsigned rx_lcore, bool mac_updating = true);

/* Compares text line by line with the patterns; returns "" or what differs. */
std::string match_lines(const std::string &text, const std::vector<std::string> &patterns);

} // namespace rig

#endif
