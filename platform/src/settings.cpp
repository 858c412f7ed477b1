/* The stand-in's CARDSIM_* settings, read once when the card attaches. Each
 * has its own small parser; a bad value fails the attach with a message
 * naming the setting. */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "card.h"

extern char **environ;

namespace cardsim {

static const char *const known_names[] = {
	"CARDSIM_TRACE", "CARDSIM_DUMP_DIR", "CARDSIM_DUMP_MAX", "CARDSIM_FLOWS",
	"CARDSIM_SEED", "CARDSIM_INGRESS_PPS", "CARDSIM_MISROUTE",
	"CARDSIM_H2C_STALL", "CARDSIM_SINK",
};

static int parse_u64(const char *name, uint64_t min, uint64_t max, uint64_t *out)
{
	const char *s = getenv(name);
	if (s == nullptr)
		return 0;
	/* strtoull would take a sign, blanks and a trailing word; none of
	 * these is a number of frames. */
	if (*s < '0' || *s > '9') {
		CARD_LOG(ERR, "%s=\"%s\" is not a decimal number\n", name, s);
		return -EINVAL;
	}
	char *end;
	errno = 0;
	unsigned long long v = strtoull(s, &end, 10);
	if (*end != '\0') {
		CARD_LOG(ERR, "%s=\"%s\" is not a decimal number\n", name, s);
		return -EINVAL;
	}
	if (errno == ERANGE || v < min || v > max) {
		CARD_LOG(ERR, "%s=%s is out of range (%llu to %llu)\n", name, s,
			 (unsigned long long)min, (unsigned long long)max);
		return -ERANGE;
	}
	*out = v;
	return 0;
}

static int parse_u32(const char *name, uint32_t min, uint32_t max, uint32_t *out)
{
	uint64_t v = *out;
	int ret = parse_u64(name, min, max, &v);
	*out = (uint32_t)v;
	return ret;
}

static int parse_flag(const char *name, bool *out)
{
	uint32_t v = *out;
	int ret = parse_u32(name, 0, 1, &v);
	*out = v != 0;
	return ret;
}

static int parse_path(const char *name, std::string *out)
{
	const char *s = getenv(name);
	if (s == nullptr)
		return 0;
	if (*s == '\0') {
		CARD_LOG(ERR, "%s is set but empty\n", name);
		return -EINVAL;
	}
	*out = s;
	return 0;
}

/* A misspelt setting would otherwise go unnoticed and the run would test
 * something other than what was asked for. */
static void warn_unknown_names()
{
	for (char **e = environ; e != nullptr && *e != nullptr; e++) {
		if (strncmp(*e, "CARDSIM_", 8) != 0)
			continue;
		size_t len = strcspn(*e, "=");
		bool known = false;
		for (const char *k : known_names)
			known = known || (strlen(k) == len && strncmp(*e, k, len) == 0);
		if (!known)
			CARD_LOG(WARNING, "unknown setting %.*s ignored\n", (int)len, *e);
	}
}

int read_settings(settings &out)
{
	settings s;
	int ret = 0;
	int r;
	if ((r = parse_path("CARDSIM_TRACE", &s.trace_path)) < 0) ret = r;
	if ((r = parse_path("CARDSIM_DUMP_DIR", &s.dump_dir)) < 0) ret = r;
	if ((r = parse_u32("CARDSIM_DUMP_MAX", 0, UINT32_MAX, &s.dump_max)) < 0) ret = r;
	if ((r = parse_u32("CARDSIM_FLOWS", 0, 1u << 20, &s.flows)) < 0) ret = r;
	if ((r = parse_u64("CARDSIM_SEED", 0, UINT64_MAX, &s.seed)) < 0) ret = r;
	if ((r = parse_u32("CARDSIM_INGRESS_PPS", 1, 100000000, &s.ingress_pps)) < 0) ret = r;
	if ((r = parse_u32("CARDSIM_MISROUTE", 0, UINT32_MAX, &s.misroute)) < 0) ret = r;
	if ((r = parse_flag("CARDSIM_H2C_STALL", &s.h2c_stall)) < 0) ret = r;
	if ((r = parse_flag("CARDSIM_SINK", &s.sink)) < 0) ret = r;
	if (ret == 0 && s.h2c_stall && s.sink) {
		CARD_LOG(ERR, "CARDSIM_H2C_STALL=1 and CARDSIM_SINK=1 exclude each other: "
			      "a stalled card takes no frame, a sink takes them all\n");
		ret = -EINVAL;
	}
	warn_unknown_names();
	if (ret == 0)
		out = s;
	return ret;
}

} // namespace cardsim
