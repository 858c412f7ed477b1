/* The card's in-process tests: port 0 the card's null device, port 1 a
 * second null device that is not the card. */
#include "eal_env.h"

int main(int argc, char **argv)
{
	return cardsim_test::run_all(argc, argv, {"net_null0,no-rx=1", "net_null1,no-rx=1"});
}
