/* Linked into a copy of rxfan for the tests of a capture writer that falls
 * behind: the writer is held back from the start, and takes no block until
 * the close-down lets it go. rxfan itself has no such setting. */
#include "../capture_hold.h"
#include "capture.h"

__attribute__((constructor)) static void hold_the_capture_writer(void)
{
	rxfan_capture_hold_writer(true);
}
