/* The card refuses a port 0 that is not a null device, however ready. */
#include <gtest/gtest.h>
#include <rte_ethdev.h>
#include <rte_mbuf.h>

#include "cardsim.h"
#include "eal_env.h"
#include "qdma_regs.h"

namespace {

TEST(RingPort, IsNotTheCard)
{
	rte_mempool *pool = rte_pktmbuf_pool_create("ring_pool", 1023, 0, 0, 2176, 0);
	ASSERT_NE(pool, nullptr);
	ASSERT_EQ(cardsim_test::bring_up(0, 16, true, pool), 0);
	int32_t c = -1, u = -1, b = -1;
	EXPECT_EQ(rte_pmd_qdma_get_bar_details(0, &c, &u, &b), -ENOTSUP);
	EXPECT_EQ(cardsim_attached_port(), -1);
	EXPECT_EQ(c, -1);
}

} // namespace

int main(int argc, char **argv)
{
	return cardsim_test::run_all(argc, argv, {"net_ring0"});
}
