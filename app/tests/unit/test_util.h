/* Helpers shared by the rxfan unit tests: capture of standard output, and
 * the lcore map of the test EAL. */
#ifndef RXFAN_TEST_UTIL_H
#define RXFAN_TEST_UTIL_H

#include <stdio.h>
#include <unistd.h>

#include <string>

/* The test EAL enables lcores 0 to 18: 17 is the transmit lcore, 18 a
 * second lcore above 16. */
constexpr unsigned int TEST_TX_LCORE = 17;
constexpr unsigned int TEST_EXTRA_TX_LCORE = 18;

struct rte_mempool;

/* Packets in the test pool that port 0's receive queues and the role tests
 * share; it has no per-lcore cache, so its available count is exact. */
constexpr unsigned int TEST_POOL_SIZE = 4096;

/* Port 0 (the null device) configured with 16 receive queues and one
 * transmit queue and started, on first use; returns the test pool. */
struct rte_mempool *test_port0_pool();

/* Everything written to file so far, read from its start. */
inline std::string read_whole(FILE *file)
{
	std::string out;
	char buf[4096];
	size_t n;

	rewind(file);
	while ((n = fread(buf, 1, sizeof(buf), file)) > 0)
		out.append(buf, n);
	return out;
}

/* Redirects file descriptor 1 (and so stdout) into a temporary file from
 * construction until take(), whichever thread writes. */
class stdout_capture {
public:
	stdout_capture()
	{
		fflush(stdout);
		saved_ = dup(STDOUT_FILENO);
		file_ = tmpfile();
		dup2(fileno(file_), STDOUT_FILENO);
	}
	~stdout_capture() { restore(); }

	std::string take()
	{
		restore();
		return read_whole(file_);
	}

private:
	void restore()
	{
		if (saved_ < 0)
			return;
		fflush(stdout);
		dup2(saved_, STDOUT_FILENO);
		close(saved_);
		saved_ = -1;
	}

	int saved_ = -1;
	FILE *file_ = nullptr;
};

#endif
