/* Attach refusals: ports that are not the card, ports not ready, and bad
 * settings; each leaves the card unattached and a later good attach works. */
#include <rte_ethdev.h>

#include "card_fixture.h"
#include "cardsim.h"
#include "eal_env.h"
#include "qdma_regs.h"

using namespace cardsim_test;

namespace {

using Attach = CardTest;

TEST_F(Attach, RefusesPortsThatAreNotReady)
{
	int32_t c, u, b;
	/* Port 1 is a started null device like port 0, but not the card. */
	rte_eth_dev_stop(1);
	ASSERT_EQ(bring_up(1, 16, true, test_pool()), 0);
	EXPECT_EQ(rte_pmd_qdma_get_bar_details(1, &c, &u, &b), -ENODEV);
	EXPECT_EQ(rte_pmd_qdma_get_bar_details(7, &c, &u, &b), -ENODEV);

	ASSERT_EQ(rte_eth_dev_stop(0), 0);
	EXPECT_EQ(attach(), -EAGAIN) << "not started";
	ASSERT_EQ(bring_up(0, 8, true, test_pool()), 0);
	EXPECT_EQ(attach(), -EINVAL) << "8 receive queues";
	EXPECT_EQ(cardsim_attached_port(), -1);
	rte_eth_dev_stop(0);
	ASSERT_EQ(bring_up(0, 16, true, test_pool()), 0);
	EXPECT_EQ(attach(), 0);
	EXPECT_EQ(cardsim_attached_port(), 0);
}

TEST_F(Attach, BadSettingsFailTheAttach)
{
	struct row {
		const char *name, *value;
		int err;
	};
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
	};
	for (const row &r : rows) {
		EXPECT_EQ(attach({{r.name, r.value}}), r.err) << r.name << "=\"" << r.value << "\"";
		EXPECT_EQ(cardsim_attached_port(), -1);
		unsetenv(r.name);
	}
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
	EXPECT_EQ(attach({{"CARDSIM_DUMP_DIR", file}}), -ENOTDIR);
	EXPECT_EQ(cardsim_attached_port(), -1);
	/* Every refusal left nothing behind: a good attach still works. */
	EXPECT_EQ(attach(), 0);
}

TEST_F(Attach, RegisterCallsReachNothingBeforeTheAttach)
{
	qdma_pci_write_reg(qdma_port_dev(0), 2, 0x114, 96);
	EXPECT_EQ(qdma_pci_read_reg(qdma_port_dev(0), 2, 0x114), UINT32_MAX);
	ASSERT_EQ(attach(), 0);
	EXPECT_EQ(read_reg(0x114), 0u);
}

} // namespace
