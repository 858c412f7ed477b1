/* The faults CARDSIM_FAULT can give the card, one per run: their names, the
 * argument each takes, and the published key that default-key hashes with.
 * What each fault does to a frame is in the data path, the RSS engine and
 * the one-way fault's flow table. */
#include <cerrno>
#include <cstring>
#include <string>

#include "card.h"
#include "cardsim.h"

namespace cardsim {

// One row per fault, the single source for parsing, for printing and for the C interface below.
// min and max bound the argument and are both 0 where arg is null.
struct fault_row {
	const char *name;
	fault_kind kind;
	const char *arg;	/* "N" or "Q" after a colon; null: takes none */
	uint64_t min, max;
};

// Row order is the index order cardsim_fault_get exposes. The N faults start at 1 because N serves
// as a divisor: the handover code takes a running count modulo N for reorder and stale, and 0
// would divide by zero.
static const fault_row fault_table[] = {
	{"none", fault_kind::none, nullptr, 0, 0},
	{"misroute", fault_kind::misroute, "N", 1, UINT32_MAX},
	{"stall", fault_kind::stall, nullptr, 0, 0},
	{"default-key", fault_kind::default_key, nullptr, 0, 0},
	{"addr-only", fault_kind::addr_only, nullptr, 0, 0},
	{"dead-queue", fault_kind::dead_queue, "Q", 0, n_queues - 1},
	{"drop", fault_kind::drop, "N", 1, UINT32_MAX},
	{"dup", fault_kind::dup, "N", 1, UINT32_MAX},
	{"stuck-counter", fault_kind::stuck_counter, nullptr, 0, 0},
	{"flip", fault_kind::flip, "N", 1, UINT32_MAX},
	{"bad-hash", fault_kind::bad_hash, "N", 1, UINT32_MAX},
	{"no-hash", fault_kind::no_hash, nullptr, 0, 0},
	{"one-way", fault_kind::one_way, nullptr, 0, 0},
	{"corrupt", fault_kind::corrupt, "N", 1, UINT32_MAX},
	{"fixed-key", fault_kind::fixed_key, nullptr, 0, 0},
	{"key-order", fault_kind::key_order, nullptr, 0, 0},
	{"key-word0", fault_kind::key_word0, nullptr, 0, 0},
	{"fixed-len", fault_kind::fixed_len, nullptr, 0, 0},
	{"lose", fault_kind::lose, "N", 1, UINT32_MAX},
	{"vlan-blind", fault_kind::vlan_blind, nullptr, 0, 0},
	{"ihl-fixed", fault_kind::ihl_fixed, nullptr, 0, 0},
	{"udp-blind", fault_kind::udp_blind, nullptr, 0, 0},
	{"frag-hashed", fault_kind::frag_hashed, nullptr, 0, 0},
	{"short-drop", fault_kind::short_drop, nullptr, 0, 0},
	{"stale", fault_kind::stale, "N", 1, UINT32_MAX},
	{"reorder", fault_kind::reorder, "N", 1, UINT32_MAX},
	{"lose-counted", fault_kind::lose_counted, "N", 1, UINT32_MAX},
	{"key-latched", fault_kind::key_latched, nullptr, 0, 0},
};

/* From the header of the published IPv4 vectors. A 12-byte input draws on
 * its first 16 bytes only; the card keeps all 40, as published. */
const uint8_t published_key[40] = {
	0x6d, 0x5a, 0x56, 0xda, 0x25, 0x5b, 0x0e, 0xc2, 0x41, 0x67,
	0x25, 0x3d, 0x43, 0xa3, 0x8f, 0xb0, 0xd0, 0xca, 0x2b, 0xcb,
	0xae, 0x7b, 0x30, 0xb4, 0x77, 0xcb, 0x2d, 0xa3, 0x80, 0x30,
	0xf2, 0x0c, 0x6a, 0x42, 0xb7, 0x3b, 0xbe, 0xac, 0x01, 0xfa,
};

// Builds the list for the unknown-fault message from the table, so a new row shows up there by
// itself: "none, misroute:N (1 to 4294967295), stall, ...".
static std::string fault_list()
{
	std::string list;
	for (const fault_row &row : fault_table) {
		list += list.empty() ? "" : ", ";
		list += row.name;
		if (row.arg != nullptr)
			list += std::string(":") + row.arg + " (" + std::to_string(row.min) + " to " +
				std::to_string(row.max) + ")";
	}
	return list;
}

// Returns 0, or a negative errno value after a line in the log; out is written only on success, so
// a refused setting leaves the caller's fault as it was.
int parse_fault(const char *setting, const char *text, card_fault &out)
{
	const char *colon = strchr(text, ':');
	// The name ends at the first colon: "drop:100" gives a length of 4 and leaves "100" as the
	// argument.
	size_t name_len = colon != nullptr ? (size_t)(colon - text) : strlen(text);
	const fault_row *row = nullptr;
	// The lengths must match as well as the characters: on its first 4 characters alone "lose:5"
	// would also match the later row "lose-counted", and as the loop runs on after a match, that
	// row would win.
	for (const fault_row &r : fault_table)
		if (strlen(r.name) == name_len && strncmp(r.name, text, name_len) == 0)
			row = &r;
	if (row == nullptr) {
		CARD_LOG(ERR, "%s=%s: no such fault; the faults are %s\n", setting, text,
			 fault_list().c_str());
		return -EINVAL;
	}
	// A bare colon counts as an argument, so "stall:" is refused too.
	if (row->arg == nullptr && colon != nullptr) {
		CARD_LOG(ERR, "%s=%s: %s takes no argument\n", setting, text, row->name);
		return -EINVAL;
	}
	if (row->arg != nullptr && colon == nullptr) {
		CARD_LOG(ERR, "%s=%s: %s needs an argument, %s:%s (%llu to %llu)\n", setting, text,
			 row->name, row->name, row->arg, (unsigned long long)row->min,
			 (unsigned long long)row->max);
		return -EINVAL;
	}
	uint64_t arg = 0;
	if (row->arg != nullptr) {
		int ret = decimal_value(colon + 1, row->min, row->max, &arg);
		if (ret == -EINVAL)
			CARD_LOG(ERR, "%s=%s: the argument of %s is not a decimal number\n", setting,
				 text, row->name);
		else if (ret < 0)
			CARD_LOG(ERR, "%s=%s: the argument of %s is out of range (%llu to %llu)\n",
				 setting, text, row->name, (unsigned long long)row->min,
				 (unsigned long long)row->max);
		if (ret < 0)
			return ret;
	}
	// The cast loses nothing, as no row's max exceeds UINT32_MAX; a fault without an argument
	// stores 0.
	out = {row->kind, (uint32_t)arg};
	return 0;
}

// The reverse of parse_fault: drop with argument 100 gives "drop:100", which parses back to the
// same fault.
std::string fault_name(const card_fault &f)
{
	for (const fault_row &row : fault_table)
		if (row.kind == f.kind)
			return row.arg != nullptr ? std::string(row.name) + ":" + std::to_string(f.arg)
						  : std::string(row.name);
	return "unknown";
}

} // namespace cardsim

using namespace cardsim;

// A caller can walk the table by counting i up from 0 until -1 comes back. The strings handed out
// are literals that last as long as the program and are not the caller's to free.
extern "C" int cardsim_fault_get(size_t i, struct cardsim_fault *f)
{
	if (i >= sizeof fault_table / sizeof fault_table[0] || f == nullptr)
		return -1;
	const fault_row &row = fault_table[i];
	*f = {row.name, row.arg, row.min, row.max};
	return 0;
}

extern "C" void cardsim_fault_key(uint8_t key[40])
{
	// The size is taken from published_key because key, as a parameter, is only a pointer; the
	// caller must provide all 40 bytes.
	memcpy(key, published_key, sizeof published_key);
}
