/* The test hook of capture.cpp, for the tests of a writer that falls
 * behind: while held, the writer thread takes no block;
 * rxfan_capture_end lets it go. Declared here, not in capture.h, so that
 * no part of rxfan calls it. */
#ifndef RXFAN_CAPTURE_HOLD_H
#define RXFAN_CAPTURE_HOLD_H

void rxfan_capture_hold_writer(bool hold);

#endif
