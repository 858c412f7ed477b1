/* Tests of the quit flag's signal handler: the exact line from signal
 * context, the flag, and the signals it leaves alone. */
#include <signal.h>

#include <gtest/gtest.h>

#include "quit.h"
#include "rxfan.h"
#include "test_util.h"

namespace {

TEST(signal_handler_test, prints_its_line_and_raises_the_flag_for_int_and_term)
{
	const struct {
		int sig;
		const char *line;
		bool quits;
	} cases[] = {
		{SIGINT, "\n\nSignal 2 received, preparing to exit...\n", true},
		{SIGTERM, "\n\nSignal 15 received, preparing to exit...\n", true},
		{SIGUSR1, "", false},
		{SIGHUP, "", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.sig);
		force_quit = false;
		stdout_capture out;
		signal_handler(c.sig);
		EXPECT_EQ(out.take(), c.line);
		EXPECT_EQ(force_quit, c.quits);
	}
	/* A second signal prints again and leaves the flag set. */
	stdout_capture out;
	signal_handler(SIGINT);
	signal_handler(SIGINT);
	EXPECT_EQ(out.take(), "\n\nSignal 2 received, preparing to exit...\n"
			      "\n\nSignal 2 received, preparing to exit...\n");
	EXPECT_TRUE(force_quit);
	force_quit = false;
}

} // namespace
