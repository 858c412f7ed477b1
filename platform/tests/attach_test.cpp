/* Attach refusals: ports that are not the card, ports not ready, and bad
 * settings; each leaves the card unattached and a later good attach works. */
#include <rte_ethdev.h>

#include "card_fixture.h"
#include "cardsim.h"
#include "qdma_regs.h"
#include "rig/card_port.h"
#include "rig/text.h"

using namespace cardsim_test;

namespace {

using Attach = CardTest;

// Takes the refusals from the port inward: wrong port, stopped port, wrong queue count. SetUp has
// left port 0 started and unattached, and the last step restores that state to show that no
// refusal sticks.
TEST_F(Attach, RefusesPortsThatAreNotReady)
{
	int32_t c, u, b;
	/* Port 1 is a started null device like port 0, but not the card. */
	rte_eth_dev_stop(1);
	ASSERT_EQ(rig::bring_up_card_port(1, test_pool()), 0);
	// Called directly because attach() always asks for port 0.
	EXPECT_EQ(rte_pmd_qdma_get_bar_details(1, &c, &u, &b), -ENODEV);
	EXPECT_EQ(rte_pmd_qdma_get_bar_details(7, &c, &u, &b), -ENODEV);

	ASSERT_EQ(rte_eth_dev_stop(0), 0);
	EXPECT_EQ(attach(), -EAGAIN) << "not started";
	ASSERT_EQ(rig::bring_up_card_port(0, test_pool(), 8), 0);
	EXPECT_EQ(attach(), -EINVAL) << "8 receive queues";
	// -1 means no port is attached; a refusal must not leave port 0 recorded.
	EXPECT_EQ(cardsim_attached_port(), -1);
	// DPDK configures a port only while it is stopped, so the 8-queue set-up has to be stopped
	// before the usual one replaces it.
	rte_eth_dev_stop(0);
	ASSERT_EQ(rig::bring_up_card_port(0, test_pool()), 0);
	EXPECT_EQ(attach(), 0);
	EXPECT_EQ(cardsim_attached_port(), 0);
}

TEST_F(Attach, BadSettingsFailTheAttach)
{
	struct row {
		const char *name, *value;
		int err;
	};
	// Text that is not a plain decimal number or an accepted word gives -EINVAL, and a well-formed
	// number outside the range gives -ERANGE. Thus 4294967296, which is 2^32, is a range error
	// while "5x" is not a number. Words are matched by case: "RTL" is refused, though "rtl" names
	// an engine.
	const row rows[] = {
		{"CARDSIM_DUMP_MAX", "ten", -EINVAL},
		{"CARDSIM_DUMP_MAX", "", -EINVAL},
		{"CARDSIM_DUMP_MAX", "-1", -EINVAL},
		{"CARDSIM_DUMP_MAX", " 5", -EINVAL},
		{"CARDSIM_DUMP_MAX", "5x", -EINVAL},
		{"CARDSIM_DUMP_MAX", "4294967296", -ERANGE},
		{"CARDSIM_FLOWS", "0x10", -EINVAL},
		{"CARDSIM_FLOWS", "99999999", -ERANGE},
		{"CARDSIM_SEED", "18446744073709551616", -ERANGE},
		{"CARDSIM_INGRESS_PPS", "0", -ERANGE},
		{"CARDSIM_MISROUTE", "1.5", -EINVAL},
		{"CARDSIM_H2C_STALL", "2", -ERANGE},
		{"CARDSIM_H2C_STALL", "yes", -EINVAL},
		{"CARDSIM_SINK", "true", -EINVAL},
		{"CARDSIM_TRACE", "", -EINVAL},
		{"CARDSIM_TRACE", "/nonexistent/dir/trace", -ENOENT},
		{"CARDSIM_DUMP_DIR", "", -EINVAL},
		{"CARDSIM_DUMP_DIR", "/nonexistent/dir", -ENOENT},
		{"CARDSIM_ENGINE", "verilog", -EINVAL},
		{"CARDSIM_ENGINE", "RTL", -EINVAL},
		{"CARDSIM_ENGINE", "", -EINVAL},
		{"CARDSIM_GBPS", "0", -ERANGE},
		{"CARDSIM_GBPS", "1001", -ERANGE},
		{"CARDSIM_GBPS", "10G", -EINVAL},
		{"CARDSIM_GBPS", "", -EINVAL},
	};
	for (const row &r : rows) {
		EXPECT_EQ(attach({{r.name, r.value}}), r.err) << r.name << "=\"" << r.value << "\"";
		EXPECT_EQ(cardsim_attached_port(), -1);
		// attach() leaves its variables set, so without this the next row could fail on this row's
		// value and still look right.
		unsetenv(r.name);
	}
	// Each of these modes attaches alone; only the pair is refused.
	EXPECT_EQ(attach({{"CARDSIM_H2C_STALL", "1"}, {"CARDSIM_SINK", "1"}}), -EINVAL);
	unsetenv("CARDSIM_H2C_STALL");
	unsetenv("CARDSIM_SINK");
	/* A directory that exists but cannot be written; root writes anyway. */
	std::string ro = dir + "/ro";
	mkdir(ro.c_str(), 0500);
	if (geteuid() != 0) {
		EXPECT_EQ(attach({{"CARDSIM_DUMP_DIR", ro}}), -EACCES);
	}
	std::string file = dir + "/plain";
	fclose(fopen(file.c_str(), "w"));
	// CARDSIM_DUMP_DIR needs no unsetenv afterwards, since attach() points it back at dir on every
	// call.
	EXPECT_EQ(attach({{"CARDSIM_DUMP_DIR", file}}), -ENOTDIR);
	EXPECT_EQ(cardsim_attached_port(), -1);
	/* Every refusal left nothing behind: a good attach still works. */
	EXPECT_EQ(attach(), 0);
}

// Reads the card's own table by index until the first nonzero return, so a setting added there is
// tested without a change here.
std::vector<cardsim_setting> setting_table()
{
	std::vector<cardsim_setting> rows;
	cardsim_setting s;
	for (size_t i = 0; cardsim_setting_get(i, &s) == 0; i++)
		rows.push_back(s);
	return rows;
}

/* Both ends of every number's range are taken and one past either end is
 * refused, whatever the table holds. */
TEST_F(Attach, EveryNumberTakesItsRangeAndNothingPastIt)
{
	std::vector<cardsim_setting> rows = setting_table();
	// An empty or cut-off table would let the loop below pass without checking anything.
	ASSERT_GE(rows.size(), 9u);
	for (const cardsim_setting &row : rows) {
		if (std::string(row.form) != "N")
			continue;
		struct value {
			std::string text;
			int err;
		};
		std::vector<value> values = {{std::to_string(row.min), 0}, {std::to_string(row.max), 0}};
		// UINT64_MAX + 1 would wrap to 0, a different test value, so 2^64 is spelled out as text.
		values.push_back({row.max == UINT64_MAX ? "18446744073709551616"
							: std::to_string(row.max + 1), -ERANGE});
		// With a minimum of 0 there is nothing below to try: 0 - 1 would wrap to the largest
		// uint64_t.
		if (row.min > 0)
			values.push_back({std::to_string(row.min - 1), -ERANGE});
		for (const value &v : values) {
			EXPECT_EQ(attach({{row.name, v.text}}), v.err) << row.name << "=" << v.text;
			// An accepted value leaves the card attached; it must be detached so that the next
			// value meets a fresh attach.
			if (cardsim_attached_port() >= 0) {
				drain_all();
				EXPECT_EQ(cardsim_detach(), 0);
			}
		}
		// The last value tried is an out-of-range one, which would make the attaches of all later
		// rows fail.
		unsetenv(row.name);
	}
}

/* A misspelt name is warned about with the names the card knows; a name of
 * the table is not. */
TEST_F(Attach, UnknownNamesAreWarnedAboutKnownOnesAreNot)
{
	// Holds one misspelt name plus a usable value for each setting of the table: a number's
	// minimum, or the first choice of a form with bars, so that "a|b" gives "a". The attach has to
	// succeed, as a refusal would hide what is tested.
	std::map<std::string, std::string> env = {{"CARDSIM_DUMPMAX", "5"}};
	for (const cardsim_setting &row : setting_table()) {
		if (std::string(row.form) == "N")
			env[row.name] = std::to_string(row.min);
		else if (std::string(row.form) == "DIR")
			env[row.name] = dir;
		else if (std::string(row.form) == "PATH")
			env[row.name] = dir + "/" + row.name;
		else if (std::string(row.form).find('|') != std::string::npos)
			env[row.name] = std::string(row.form).substr(0, std::string(row.form).find('|'));
		else
			env[row.name] = "none";
	}
	std::string text;
	{
		// The capture has to be alive during the attach, and its text copied out before the block
		// ends and frees the buffer.
		log_capture log;
		ASSERT_EQ(attach(env), 0);
		text = log.text();
	}
	// Exactly one warning means that none of the table's names was taken for unknown.
	EXPECT_EQ(rig::count(text, "unknown setting"), 1u) << text;
	EXPECT_NE(text.find("unknown setting CARDSIM_DUMPMAX ignored; the settings are "),
		  std::string::npos) << text;
	for (const cardsim_setting &row : setting_table())
		EXPECT_NE(text.find(std::string(row.name) + "="), std::string::npos) << row.name;
}

TEST_F(Attach, RegisterCallsReachNothingBeforeTheAttach)
{
	// The write before the attach must be lost, not kept for later: the register reads as all ones
	// now and as 0 after the attach, not 96.
	qdma_pci_write_reg(qdma_port_dev(0), 2, 0x114, 96);
	EXPECT_EQ(qdma_pci_read_reg(qdma_port_dev(0), 2, 0x114), UINT32_MAX);
	ASSERT_EQ(attach(), 0);
	EXPECT_EQ(read_reg(0x114), 0u);
}

} // namespace
