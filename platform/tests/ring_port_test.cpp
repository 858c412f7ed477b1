/* The card refuses a port 0 that is not a null device, however ready. */
#include <gtest/gtest.h>
#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "cardsim.h"
#include "qdma_regs.h"
#include "rig/card_port.h"
#include "rig/eal.h"

rig::EalOptions rig::test_eal_options()
{
	return {.vdevs = {"net_ring0"}};
}

namespace {

TEST(RingPort, IsNotTheCard)
{
	rte_mempool *pool = rte_pktmbuf_pool_create("ring_pool", 1023, 0, 0, 2176, 0);
	ASSERT_NE(pool, nullptr);
	ASSERT_EQ(rig::bring_up_card_port(0, pool), 0);
	int32_t c = -1, u = -1, b = -1;
	EXPECT_EQ(rte_pmd_qdma_get_bar_details(0, &c, &u, &b), -ENOTSUP);
	EXPECT_EQ(cardsim_attached_port(), -1);
	EXPECT_EQ(c, -1);
}

} // namespace
