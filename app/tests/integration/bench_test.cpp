/* rxfan_bench's set-up: without dpdk-testpmd it says which package brings
 * it and ends with status 2 before it runs anything. */
#include <gtest/gtest.h>

#include "rig/process.h"
#include "rig/temp_dir.h"

namespace {

TEST(Bench, MissingTestpmdNamesItsPackage)
{
	rig::TempDir dir("rxfan-bench-setup");
	const std::string testpmd = dir.file("dpdk-testpmd");
	rig::Command c;
	c.argv = {RIG_RXFAN_BENCH_BIN, "1", testpmd};
	c.timeout_s = 30;
	rig::Result r = rig::run(c);
	SCOPED_TRACE(rig::describe(r));
	ASSERT_TRUE(r.exited);
	EXPECT_EQ(r.exit_code, 2);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "rxfan_bench: cannot run " + testpmd +
				 ": No such file or directory; dpdk-testpmd comes with Debian's package dpdk-dev\n");
}

} // namespace
