/* The EAL of the card's in-process tests: port 0 the card's null device,
 * port 1 a second null device that is not the card. */
#include "rig/eal.h"

rig::EalOptions rig::test_eal_options()
{
	return {.vdevs = {"net_null0,no-rx=1", "net_null1,no-rx=1"}};
}
