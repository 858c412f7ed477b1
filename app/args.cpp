/* rxfan's command line: one table names every option with its parser, its
 * range, the field of rxfan_cfg it fills, its error line and its usage line;
 * getopt's option lists, the parsing and the usage text all come from it. */
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <array>
#include <type_traits>

#include "args.h"
#include "contract/key.h"
#include "frame_mix.h"
#include "print_flows.h"
#include "rxfan.h"

struct rxfan_config rxfan_cfg;

/* An argument the C library's conversion did not take whole: an empty one,
 * one without digits, or one with anything after the number. */
static bool malformed(const char *text, const char *end)
{
	return text[0] == '\0' || end == NULL || *end != '\0';
}

/* A hexadecimal mask, a leading 0x allowed; its low 32 bits are the mask,
 * and they must not all be zero. */
template <auto field>
static int hex_mask(const rxfan_option &, const char *text, rxfan_config &cfg)
{
	static_assert(std::is_same_v<std::remove_reference_t<decltype(cfg.*field)>, uint32_t>);
	char *end = NULL;
	const unsigned long v = strtoul(text, &end, 16);

	if (malformed(text, end) || (uint32_t)v == 0)
		return -1;
	cfg.*field = (uint32_t)v;
	return 0;
}

/* The numbers of -q (strtoul) and -T (strtol) as the C library reads them:
 * leading blanks and a sign are taken, and strtoul wraps a negative number
 * round where strtol refuses it. The whole value must lie in the range. */
template <auto field, bool with_strtol>
static int c_decimal(const rxfan_option &row, const char *text, rxfan_config &cfg)
{
	using type = std::remove_reference_t<decltype(cfg.*field)>;
	static_assert(std::is_integral_v<type> && std::is_unsigned_v<type>);
	char *end = NULL;
	unsigned long v;

	if (with_strtol) {
		const long s = strtol(text, &end, 10);

		if (s < 0)
			return -1;
		v = (unsigned long)s;
	} else {
		v = strtoul(text, &end, 10);
	}
	if (malformed(text, end) || v < row.min || v > row.max)
		return -1;
	cfg.*field = static_cast<type>(v);
	return 0;
}

/* The numbers of rxfan's own options: decimal digits and nothing else, so no
 * blank and no sign, and no leading zero, which one reader could take for
 * octal and another for decimal; "0" itself is a number. The row's range
 * keeps the value within the field. */
template <auto field>
static int number(const rxfan_option &row, const char *text, rxfan_config &cfg)
{
	using type = std::remove_reference_t<decltype(cfg.*field)>;
	static_assert(std::is_integral_v<type> && std::is_unsigned_v<type>);

	if (text[0] == '\0' || (text[0] == '0' && text[1] != '\0'))
		return -1;
	for (const char *c = text; *c != '\0'; c++)
		if (*c < '0' || *c > '9')
			return -1;
	errno = 0;
	const unsigned long long v = strtoull(text, NULL, 10);
	if (errno == ERANGE || v < row.min || v > row.max)
		return -1;
	cfg.*field = static_cast<type>(v);
	return 0;
}

/* A file or directory name, which must not be empty; it stays in argv. */
template <auto field>
static int path(const rxfan_option &, const char *text, rxfan_config &cfg)
{
	if (text[0] == '\0')
		return -1;
	cfg.*field = text;
	return 0;
}

/* --capture DIR: a directory that exists; the logs and the lock are made
 * in it at start-up. A link to a directory is the directory its user
 * meant; the files in it are never written through a link. */
static int capture_directory(const rxfan_option &row, const char *text, rxfan_config &cfg)
{
	struct stat st;

	if (stat(text, &st) != 0 || !S_ISDIR(st.st_mode))
		return -1;
	return path<&rxfan_config::capture_dir>(row, text, cfg);
}

/* An option without a value: it stores its value in the field. */
template <auto field, auto value>
static int flag(const rxfan_option &, const char *, rxfan_config &cfg)
{
	cfg.*field = value;
	return 0;
}

/* --flows N: the count, and with it frames that alternate direction, which
 * a run without the option does not have even for one flow. */
static int flow_count(const rxfan_option &row, const char *text, rxfan_config &cfg)
{
	if (number<&rxfan_config::nb_flows>(row, text, cfg) < 0)
		return -1;
	cfg.flows_both_ways = true;
	return 0;
}

/* --key W0,W1,W2,W3: the card's key grammar (contract/key.h). Nothing is
 * stored unless all four words are good. */
static int key_words(const rxfan_option &, const char *text, rxfan_config &cfg)
{
	return contract_key_parse(text, cfg.key) < 0 ? -1 : 0;
}

/* --rekey SECONDS:W0,W1,W2,W3: SECONDS of traffic before the new key, a
 * decimal number above 0 and below a day with at most three digits after
 * the point, then the key as --key takes it. */
static int rekey(const rxfan_option &, const char *text, rxfan_config &cfg)
{
	rxfan_config parsed = cfg;
	const char *c = text;
	uint64_t ms = 0;
	unsigned int digits = 0, fraction = 0;

	for (; *c >= '0' && *c <= '9'; c++, digits++) {
		if (digits >= 5)
			return -1;
		ms = ms * 10 + (uint64_t)(*c - '0');
	}
	if (digits == 0 || (digits > 1 && text[0] == '0'))
		return -1;
	if (*c == '.') {
		for (c++; *c >= '0' && *c <= '9'; c++) {
			if (++fraction > 3)
				return -1;
			ms = ms * 10 + (uint64_t)(*c - '0');
		}
		if (fraction == 0)
			return -1;
	}
	for (; fraction < 3; fraction++)
		ms *= 10;
	if (*c++ != ':' || ms == 0 || ms >= (uint64_t)RXFAN_MAX_TIMER_PERIOD * 1000 ||
	    key_words(rxfan_option{}, c, parsed) < 0)
		return -1;
	memcpy(cfg.rekey_key, parsed.key, sizeof(cfg.rekey_key));
	cfg.rekey_ms = ms;
	cfg.rekey = true;
	return 0;
}

/* --hash-len: 96 hashes addresses and ports, 64 the addresses alone; the
 * card's register knows no other length that hashes. */
static int hash_length(const rxfan_option &, const char *text, rxfan_config &cfg)
{
	return contract_hash_len_parse(text, &cfg.hash_len_bits) < 0 ? -1 : 0;
}

const char *const rxfan_idle_mode_names[RXFAN_NB_IDLE_MODES] = {"poll", "sleep"};
static_assert(RXFAN_IDLE_POLL == 0 && RXFAN_IDLE_SLEEP == 1, "the names are by mode");

/* --idle poll|sleep. */
static int idle_mode(const rxfan_option &, const char *text, rxfan_config &cfg)
{
	for (unsigned int m = 0; m < RXFAN_NB_IDLE_MODES; m++)
		if (strcmp(text, rxfan_idle_mode_names[m]) == 0) {
			cfg.idle = (enum rxfan_idle_mode)m;
			return 0;
		}
	return -1;
}

/* --window N|auto: a size, or one taken from the receive rings once the
 * port has adjusted their descriptor counts. */
static int window_size(const rxfan_option &row, const char *text, rxfan_config &cfg)
{
	if (strcmp(text, "auto") == 0) {
		cfg.window = 0;
		cfg.window_auto = true;
		return 0;
	}
	if (number<&rxfan_config::window>(row, text, cfg) < 0)
		return -1;
	cfg.window_auto = false;
	return 0;
}

/* The next item of a comma-separated list at *c, copied into item (at
 * most size - 1 bytes, else refused); *c moves past it and its comma. An
 * empty item, and a list that ends with a comma, are refused. */
static int list_item(const char **c, char *item, size_t size)
{
	const char *end = strchr(*c, ',');
	const size_t len = end != NULL ? (size_t)(end - *c) : strlen(*c);

	if (len == 0 || len >= size || (end != NULL && end[1] == '\0'))
		return -1;
	memcpy(item, *c, len);
	item[len] = '\0';
	*c = end != NULL ? end + 1 : *c + len;
	return 0;
}

/* --frames SHAPE[,SHAPE...]|all: shape names of frame_mix.h, each at
 * most once. */
static int frame_shapes(const rxfan_option &, const char *text, rxfan_config &cfg)
{
	uint32_t shapes = 0;

	if (strcmp(text, "all") == 0) {
		cfg.shapes = RXFAN_SHAPES_ALL;
		cfg.frames_all = true;
		return 0;
	}
	for (const char *c = text; *c != '\0' || shapes == 0;) {
		char name[16];
		unsigned int s = 0;

		if (list_item(&c, name, sizeof(name)) < 0)
			return -1;
		while (s < RXFAN_NB_SHAPES && strcmp(name, rxfan_shape_names[s]) != 0)
			s++;
		if (s == RXFAN_NB_SHAPES || (shapes & RXFAN_SHAPE_BIT(s)))
			return -1;
		shapes |= RXFAN_SHAPE_BIT(s);
	}
	cfg.shapes = shapes;
	cfg.frames_all = false;
	return 0;
}

/* --sizes N[,N...]|imix: frame lengths in the row's range, at most
 * RXFAN_MAX_SIZES of them, taken in turn. Every shape's headers fit in
 * the shortest, 64 bytes: an IPv4 header with options shrinks to fit. */
static int frame_sizes(const rxfan_option &row, const char *text, rxfan_config &cfg)
{
	rxfan_config parsed = cfg;
	uint32_t n = 0;

	if (strcmp(text, "imix") == 0) {
		memcpy(cfg.sizes, rxfan_imix, sizeof(rxfan_imix));
		cfg.nb_sizes = RXFAN_IMIX_LEN;
		cfg.sizes_imix = true;
		return 0;
	}
	/* Each length is read as a number of the row's range into the count
	 * of a scratch copy, and cfg changes only once all are good. */
	for (const char *c = text; *c != '\0' || n == 0; n++) {
		char item[8];

		if (n == RXFAN_MAX_SIZES || list_item(&c, item, sizeof(item)) < 0 ||
		    number<&rxfan_config::nb_sizes>(row, item, parsed) < 0)
			return -1;
		parsed.sizes[n] = (uint16_t)parsed.nb_sizes;
	}
	memcpy(cfg.sizes, parsed.sizes, sizeof(cfg.sizes));
	cfg.nb_sizes = n;
	cfg.sizes_imix = false;
	return 0;
}

/* The order of the rows is the order of getopt's long options and of the
 * usage lines that follow the fixed usage text. */
constexpr struct rxfan_option rxfan_options[] = {
	{.name = "p",
	 .form = "PORTMASK",
	 .parse = hex_mask<&rxfan_config::enabled_port_mask>,
	 .error = "invalid portmask"},
	{.name = "q",
	 .form = "NQ",
	 .parse = c_decimal<&rxfan_config::rx_queue_per_lcore, false>,
	 .min = 1,
	 .max = RXFAN_MAX_RX_PORTS_PER_LCORE - 1,
	 .error = "invalid queue number"},
	{.name = "T",
	 .form = "PERIOD",
	 .parse = c_decimal<&rxfan_config::period_s, true>,
	 .min = 0,
	 .max = RXFAN_MAX_TIMER_PERIOD - 1,
	 .error = "invalid timer period"},
	{.name = "mac-updating", .parse = flag<&rxfan_config::mac_updating, 1>},
	{.name = "no-mac-updating", .parse = flag<&rxfan_config::mac_updating, 0>},
	{.name = "flows",
	 .form = "N",
	 .parse = flow_count,
	 .min = 1,
	 .max = RXFAN_MAX_FLOWS,
	 .error = "invalid flow count",
	 .missing_is_bad = true,
	 .usage = "the test frames carry N flows (1 to 512), each in both directions"},
	{.name = "report",
	 .form = "FILE",
	 .parse = path<&rxfan_config::report_path>,
	 .error = "invalid report file",
	 .usage = "at the end of the run, write its counters and flows to FILE as JSON"},
	{.name = "key",
	 .form = "W0,W1,W2,W3",
	 .parse = key_words,
	 .error = "invalid key",
	 .missing_is_bad = true,
	 .usage = "the card's 128-bit hash key as four hexadecimal words, W0 its first 32 bits "
		  "(default 6d5a6d5a four times)"},
	{.name = "rekey",
	 .form = "SECONDS:W0,W1,W2,W3",
	 .parse = rekey,
	 .error = "invalid rekey",
	 .missing_is_bad = true,
	 .usage = "after SECONDS of traffic (up to 3 decimals), write this key to the card as "
		  "--key takes it; --verify judges each frame by the key in force"},
	{.name = "hash-len",
	 .form = "BITS",
	 .parse = hash_length,
	 .min = 64,
	 .max = 96,
	 .error = "invalid hash length",
	 .missing_is_bad = true,
	 .usage = "the card hashes addresses and ports (96, the default) or addresses alone (64)"},
	{.name = "drain",
	 .parse = flag<&rxfan_config::drain, true>,
	 .usage = "at the end of the run, wait up to 1 s for the card to settle before its "
		  "counters are read"},
	{.name = "capture",
	 .form = "DIR",
	 .parse = capture_directory,
	 .error = "invalid capture directory",
	 .missing_is_bad = true,
	 .usage = "log the flow of every frame received on queue Q to DIR/dump_log_Q, "
		  "as the card's dump logs"},
	{.name = "capture-max",
	 .form = "N",
	 .parse = number<&rxfan_config::capture_max>,
	 .min = 0,
	 .max = UINT32_MAX,
	 .error = "invalid capture max",
	 .missing_is_bad = true,
	 .usage = "--capture logs at most N frames per queue (0 to 4294967295, default 1000000)"},
	{.name = "verify",
	 .parse = flag<&rxfan_config::verify, true>,
	 .usage = "check every frame received: the queue its hash selects, the hash reported "
		  "with it, its bytes against the frames sent"},
	{.name = "idle",
	 .form = "MODE",
	 .parse = idle_mode,
	 .error = "invalid idle mode",
	 .missing_is_bad = true,
	 .usage = "a receive lcore whose queue is empty busy-polls (poll, the default) or sleeps "
		  "briefly (sleep)"},
	{.name = "window",
	 .form = "N",
	 .parse = window_size,
	 .min = 0,
	 .max = RXFAN_WINDOW_MAX,
	 .error = "invalid window",
	 .missing_is_bad = true,
	 .usage = "send at most N frames ahead of those received or counted lost by the card "
		  "(0 to 1048576, auto: half a receive ring; default 0, open loop)"},
	{.name = "rate",
	 .form = "PPS",
	 .parse = number<&rxfan_config::rate_pps>,
	 .min = 1,
	 .max = RXFAN_RATE_MAX,
	 .error = "invalid rate",
	 .missing_is_bad = true,
	 .usage = "send at most PPS frames a second (1 to 1000000000; default unpaced)"},
	{.name = "frames",
	 .form = "SHAPE[,SHAPE...]",
	 .parse = frame_shapes,
	 .error = "invalid frame shapes",
	 .missing_is_bad = true,
	 .before_eal = true,
	 .usage = "send frames of these shapes (tcp, the default; udp, vlan, options, fragment, "
		  "other; all: every one)"},
	{.name = "sizes",
	 .form = "N[,N...]",
	 .parse = frame_sizes,
	 .min = RXFAN_MIN_FRAME_LEN,
	 .max = RXFAN_MAX_FRAME_LEN,
	 .error = "invalid frame sizes",
	 .missing_is_bad = true,
	 .before_eal = true,
	 .usage = "send frames of these lengths in turn (64 to 9000, default 1450; imix: 7 of 64, "
		  "4 of 594, 1 of 1518)"},
	{.name = "print-flows",
	 .parse = rxfan_print_flows_option,
	 .usage = "print the flows that --flows, --key and --hash-len choose, each with the "
		  "queues of its two directions, as JSON, and exit before the EAL starts"},
};

constexpr size_t rxfan_nb_options = sizeof(rxfan_options) / sizeof(rxfan_options[0]);

static constexpr bool is_short(const rxfan_option &row)
{
	return row.name[0] != '\0' && row.name[1] == '\0';
}

static constexpr bool same_name(const char *a, const char *b)
{
	while (*a != '\0' && *a == *b) {
		a++;
		b++;
	}
	return *a == *b;
}

/* getopt would take the first of two rows of one name, and a refused value
 * of a row without an error line would print nothing of its own. (The
 * values each row refuses are the tests': app/tests/integration.) */
static constexpr bool rows_are_sound()
{
	for (size_t i = 0; i < rxfan_nb_options; i++) {
		const rxfan_option &row = rxfan_options[i];

		for (size_t j = 0; j < i; j++)
			if (same_name(row.name, rxfan_options[j].name))
				return false;
		if (row.form != NULL && row.error == NULL)
			return false;
	}
	return true;
}
static_assert(rows_are_sound(), "option names are unique, and an option with a value has "
				"an error line");

/* getopt_long's result for row i: the letter of a short option, and above
 * every letter for a long one. */
static constexpr int option_val(size_t i)
{
	return is_short(rxfan_options[i]) ? rxfan_options[i].name[0] : 256 + (int)i;
}

static constexpr size_t short_options_len = [] {
	size_t n = 1;
	for (const rxfan_option &row : rxfan_options)
		if (is_short(row))
			n += row.form != NULL ? 2 : 1;
	return n;
}();

/* "p:q:T:" */
static constexpr std::array<char, short_options_len> short_options = [] {
	std::array<char, short_options_len> s{};
	size_t n = 0;
	for (const rxfan_option &row : rxfan_options) {
		if (!is_short(row))
			continue;
		s[n++] = row.name[0];
		if (row.form != NULL)
			s[n++] = ':';
	}
	return s;
}();

static constexpr size_t nb_long_options = [] {
	size_t n = 0;
	for (const rxfan_option &row : rxfan_options)
		n += is_short(row) ? 0 : 1;
	return n;
}();

/* Ends with an all-zero entry. */
static constexpr std::array<struct option, nb_long_options + 1> lgopts = [] {
	std::array<struct option, nb_long_options + 1> o{};
	size_t n = 0;
	for (size_t i = 0; i < rxfan_nb_options; i++) {
		const rxfan_option &row = rxfan_options[i];

		if (!is_short(row))
			o[n++] = {row.name, row.form != NULL ? required_argument : no_argument,
				  NULL, option_val(i)};
	}
	return o;
}();

static const struct rxfan_option *option_of(int val)
{
	for (size_t i = 0; i < rxfan_nb_options; i++)
		if (option_val(i) == val)
			return &rxfan_options[i];
	return NULL;
}

/* Kept on purpose: "10 default, 86400 maximum" (the default is 1, the cap 86399). */
void print_usage(const char *prgname)
{
	printf("%s [EAL options] -- -p PORTMASK [-q NQ]\n"
	       "  -p PORTMASK: hexadecimal bitmask of ports to configure\n"
	       "  -q NQ: number of queue (=ports) per lcore (default is 1)\n"
	       "  -T PERIOD: statistics will be refreshed each PERIOD seconds (0 to disable, 10 default, 86400 maximum)\n"
	       "  --[no-]mac-updating: Enable or disable MAC addresses updating (enabled by default)\n"
	       "      When enabled:\n"
	       "       - The source MAC address is replaced by the TX port MAC address\n"
	       "       - The destination MAC address is replaced by 02:00:00:00:00:TX_PORT_ID\n",
	       prgname);
	for (const rxfan_option &row : rxfan_options) {
		const char *dashes = is_short(row) ? "-" : "--";

		if (row.usage == NULL)
			continue;
		if (row.form != NULL)
			printf("  %s%s %s: %s\n", dashes, row.name, row.form, row.usage);
		else
			printf("  %s%s: %s\n", dashes, row.name, row.usage);
	}
}

/* The value of option name in argv[i], as getopt_long would take it
 * ("--name VALUE" or "--name=VALUE"); NULL when argv[i] is not it. A
 * missing value is the empty one, which the rows that check early refuse. */
static const char *early_value(int argc, char **argv, int *i, const char *name)
{
	const char *a = argv[*i];
	const size_t len = strlen(name);

	if (strncmp(a, "--", 2) != 0 || strncmp(a + 2, name, len) != 0)
		return NULL;
	if (a[2 + len] == '=')
		return a + 3 + len;
	if (a[2 + len] != '\0')
		return NULL;
	if (*i + 1 >= argc)
		return "";
	return argv[++*i];
}

void rxfan_check_args_early(int argc, char **argv)
{
	int first = 1;

	while (first < argc && strcmp(argv[first], "--") != 0)
		first++;
	for (int i = first + 1; i < argc; i++) {
		for (size_t r = 0; r < rxfan_nb_options; r++) {
			const rxfan_option &row = rxfan_options[r];
			rxfan_config scratch;
			const char *value;

			if (!row.before_eal || (value = early_value(argc, argv, &i, row.name)) == NULL)
				continue;
			if (row.parse(row, value, scratch) < 0) {
				printf("%s: %s\n", row.error, value);
				exit(EXIT_FAILURE);
			}
			break;
		}
	}
}

int parse_app_args(int argc, char **argv)
{
	char *prgname = argv[0];
	int option_index;
	int opt;
	int ret;

	while ((opt = getopt_long(argc, argv, short_options.data(),
				  lgopts.data(), &option_index)) != -1) {
		const struct rxfan_option *row = option_of(opt);

		if (row == NULL) {
			/* '?': an unknown option, or one without its value,
			 * which getopt has named on standard error and left
			 * in optopt. A row may count the missing value as a
			 * refused one. */
			row = opt == '?' ? option_of(optopt) : NULL;
			if (row == NULL || row->form == NULL || !row->missing_is_bad) {
				print_usage(prgname);
				return -1;
			}
		} else if (row->parse(*row, optarg, rxfan_cfg) == 0) {
			continue;
		}
		printf("%s\n", row->error);
		print_usage(prgname);
		return -1;
	}

	if (optind >= 1)
		argv[optind - 1] = prgname;
	ret = optind - 1;
	optind = 1;
	return ret;
}
