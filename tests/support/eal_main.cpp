/* The main of the in-process test executables with an EAL: gtest reads its
 * flags, then a global environment starts the EAL with the executable's
 * test_eal_options() before the first test. An EAL that cannot start fails
 * the run before any test. */
#include <gtest/gtest.h>
#include <rte_errno.h>

#include "rig/eal.h"

namespace {

class eal_environment : public ::testing::Environment {
public:
	void SetUp() override
	{
		/* The EAL starts once per process, however often gtest repeats
		 * its environments. */
		static bool started;
		if (started)
			return;
		ASSERT_GE(rig::start_eal(rig::test_eal_options()), 0)
			<< "rte_eal_init failed: " << rte_strerror(rte_errno);
		started = true;
	}
};

} // namespace

int main(int argc, char **argv)
{
	::testing::InitGoogleTest(&argc, argv);
	::testing::AddGlobalTestEnvironment(new eal_environment);
	return RUN_ALL_TESTS();
}
