/* The values each of rxfan's options refuses, for the tests of the option
 * table: one list per option that takes a value. --key and --hash-len
 * refuse what the shared table of the card's key text refuses
 * (tests/data/card-keys.tsv), which rsscheck and the contract run too. */
#include "refused_values.h"

#include <map>

#include "rig/card_cases.h"

static const std::map<std::string, std::vector<std::string>> refused = {
	{"p", {"0", "zz", "1g", "", "0x100000000"}},
	{"q", {"0", "16", "2x"}},
	{"T", {"86400", "-1", ""}},
	{"flows", {"0", "513", "many", "64k", "", " 5", "+5", "010"}},
	{"report", {""}},
	{"rekey", {"", "1", "1:", ":1,2,3,4", "0:1,2,3,4", "0.000:1,2,3,4", "1.:1,2,3,4",
		  "0.0001:1,2,3,4", "86400:1,2,3,4", "01:1,2,3,4", "1:1,2,3", "-1:1,2,3,4"}},
	{"capture", {"", "/dev/null", "/dev/null/dir", "/nonexistent/rxfan-capture"}},
	{"capture-max", {"", "-1", "4294967296", "1e6", " 5", "+5", "010", "1,000"}},
	{"idle", {"", "Poll", "sleep ", "busy", "interrupt", "0"}},
	{"window", {"", "-1", "1048577", "Auto", "010", " 5", "+5", "1e3", "512k"}},
	{"rate", {"", "0", "1000000001", "-5", "1e6", "010", "+5", " 5", "5pps"}},
	{"frames", {"", "tcp,", ",tcp", "tcp,,udp", "TCP", "ip", "tcp,tcp", "all,tcp",
		  "tcp udp", "fragments"}},
	{"sizes", {"", "63", "9001", "64,", ",64", "64,,128", "0", "1e3", "064", "IMIX",
		  "64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64,64"}},
};

std::vector<std::string> refused_values(const std::string &option)
{
	if (option == "key" || option == "hash-len") {
		std::vector<std::string> out;
		for (const rig::key_case &c : rig::key_cases(option))
			if (!c.ok)
				out.push_back(c.text);
		return out;
	}
	const auto found = refused.find(option);
	return found != refused.end() ? found->second : std::vector<std::string>{};
}
