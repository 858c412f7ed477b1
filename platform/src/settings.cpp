/* The stand-in's CARDSIM_* settings, read once when the card attaches. One
 * table names every setting with its parser, its range and the field it
 * fills; the parsing, the warning about unknown names and the list the tests
 * walk all come from it. A bad value fails the attach with a message naming
 * the setting. */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "card.h"
#include "cardsim.h"

extern char **environ;

namespace cardsim {

struct setting {
	const char *name;
	/* Parses text into the field the parser was made for; returns 0 or a
	 * negative errno after logging what was wrong. */
	int (*parse)(const setting &row, const char *text, settings &out);
	uint64_t min, max;	/* the range of a number */
	const char *form;	/* the value's form, for the usage text */
};

int decimal_value(const char *text, uint64_t min, uint64_t max, uint64_t *out)
{
	/* strtoull would take a sign, blanks and a trailing word; none of
	 * these is a number of frames. */
	if (*text < '0' || *text > '9')
		return -EINVAL;
	char *end;
	errno = 0;
	unsigned long long v = strtoull(text, &end, 10);
	if (*end != '\0')
		return -EINVAL;
	if (errno == ERANGE || v < min || v > max)
		return -ERANGE;
	*out = v;
	return 0;
}

static int parse_number(const setting &row, const char *text, uint64_t *out)
{
	int ret = decimal_value(text, row.min, row.max, out);
	if (ret == -EINVAL)
		CARD_LOG(ERR, "%s=\"%s\" is not a decimal number\n", row.name, text);
	else if (ret < 0)
		CARD_LOG(ERR, "%s=%s is out of range (%llu to %llu)\n", row.name, text,
			 (unsigned long long)row.min, (unsigned long long)row.max);
	return ret;
}

/* A number into an unsigned or boolean field of settings; the row's range
 * keeps it within the field. */
template <auto field>
static int number(const setting &row, const char *text, settings &out)
{
	using type = std::remove_reference_t<decltype(out.*field)>;
	static_assert(std::is_integral_v<type> && std::is_unsigned_v<type>);
	uint64_t v;
	int ret = parse_number(row, text, &v);
	if (ret == 0)
		out.*field = static_cast<type>(v);
	return ret;
}

template <auto field>
static int path(const setting &row, const char *text, settings &out)
{
	if (*text == '\0') {
		CARD_LOG(ERR, "%s is set but empty\n", row.name);
		return -EINVAL;
	}
	out.*field = text;
	return 0;
}

static int fault_setting(const setting &row, const char *text, settings &out)
{
	if (*text == '\0') {
		CARD_LOG(ERR, "%s is set but empty\n", row.name);
		return -EINVAL;
	}
	out.fault_given = true;
	return parse_fault(row.name, text, out.fault);
}

/* Which RSS engine classifies the frames: the card model's own, or the
 * Verilated RTL engine this build was configured with. */
static int engine_setting(const setting &row, const char *text, settings &out)
{
	if (strcmp(text, "model") == 0) {
		out.engine = rss_engine_kind::model;
	} else if (strcmp(text, "rtl") == 0) {
		if (!rtl_engine_built()) {
			CARD_LOG(ERR, "%s=rtl: this stand-in was built without the RTL engine "
				      "(Verilator was not found when the tree was configured; "
				      "install verilator and configure again)\n", row.name);
			return -ENOTSUP;
		}
		out.engine = rss_engine_kind::rtl;
	} else {
		CARD_LOG(ERR, "%s=\"%s\" is not an RSS engine (model or rtl)\n", row.name, text);
		return -EINVAL;
	}
	return 0;
}

static const setting table[] = {
	{"CARDSIM_TRACE", path<&settings::trace_path>, 0, 0, "PATH"},
	{"CARDSIM_DUMP_DIR", path<&settings::dump_dir>, 0, 0, "DIR"},
	{"CARDSIM_DUMP_MAX", number<&settings::dump_max>, 0, UINT32_MAX, "N"},
	{"CARDSIM_FLOWS", number<&settings::flows>, 0, 1u << 20, "N"},
	{"CARDSIM_SEED", number<&settings::seed>, 0, UINT64_MAX, "N"},
	{"CARDSIM_INGRESS_PPS", number<&settings::ingress_pps>, 1, 100000000, "N"},
	{"CARDSIM_MISROUTE", number<&settings::misroute>, 0, UINT32_MAX, "N"},
	{"CARDSIM_H2C_STALL", number<&settings::h2c_stall>, 0, 1, "N"},
	{"CARDSIM_FAULT", fault_setting, 0, 0, "NAME[:N]"},
	{"CARDSIM_SINK", number<&settings::sink>, 0, 1, "N"},
	{"CARDSIM_LATENCY_US", number<&settings::latency_us>, 0, 1000000, "N"},
	{"CARDSIM_ENGINE", engine_setting, 0, 0, "model|rtl"},
	{"CARDSIM_GBPS", number<&settings::gbps>, 1, 1000, "N"},
};

static std::string usage_text()
{
	std::string u;
	for (const setting &row : table) {
		u += u.empty() ? "" : ", ";
		u += std::string(row.name) + "=" + row.form;
		if (row.max > 0)
			u += " (" + std::to_string(row.min) + " to " + std::to_string(row.max) + ")";
	}
	return u;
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
		for (const setting &row : table)
			known = known || (strlen(row.name) == len && strncmp(*e, row.name, len) == 0);
		if (!known)
			CARD_LOG(WARNING, "unknown setting %.*s ignored; the settings are %s\n",
				 (int)len, *e, usage_text().c_str());
	}
}

/* CARDSIM_MISROUTE=N and CARDSIM_H2C_STALL=1 are older names of
 * misroute:N and stall. One fault per run: two names that mean different
 * faults are refused rather than one of them quietly winning. */
static int fold_fault_names(settings &s)
{
	struct named {
		const char *as;
		card_fault fault;
	};
	std::vector<named> names;
	if (s.fault_given)
		names.push_back({"CARDSIM_FAULT", s.fault});
	if (s.misroute != 0)
		names.push_back({"CARDSIM_MISROUTE", {fault_kind::misroute, s.misroute}});
	if (s.h2c_stall)
		names.push_back({"CARDSIM_H2C_STALL", {fault_kind::stall, 0}});
	for (const named &n : names) {
		if (n.fault == names[0].fault)
			continue;
		CARD_LOG(ERR, "%s names fault %s and %s names fault %s: one fault per run\n",
			 names[0].as, fault_name(names[0].fault).c_str(), n.as,
			 fault_name(n.fault).c_str());
		return -EINVAL;
	}
	if (!names.empty())
		s.fault = names[0].fault;
	return 0;
}

int read_settings(settings &out)
{
	settings s;
	int ret = 0;
	for (const setting &row : table) {
		const char *text = getenv(row.name);
		int r = text != nullptr ? row.parse(row, text, s) : 0;
		if (r < 0 && ret == 0)
			ret = r;
	}
	if (ret == 0)
		ret = fold_fault_names(s);
	if (ret == 0 && s.sink && s.fault.kind != fault_kind::none) {
		CARD_LOG(ERR, "CARDSIM_SINK=1 and fault %s exclude each other: a sink run "
			      "measures the host's transmit path alone\n",
			 fault_name(s.fault).c_str());
		ret = -EINVAL;
	}
	warn_unknown_names();
	if (ret == 0)
		out = s;
	return ret;
}

} // namespace cardsim

using namespace cardsim;

extern "C" int cardsim_setting_get(size_t i, struct cardsim_setting *s)
{
	if (i >= sizeof table / sizeof table[0] || s == nullptr)
		return -1;
	const setting &row = table[i];
	*s = {row.name, row.form, row.min, row.max};
	return 0;
}
