/* Helpers shared by the rxfan unit tests: the lcore map of the test EAL, port
 * 0 with its packet pool, and the capture of standard output. */
#ifndef RXFAN_TEST_UTIL_H
#define RXFAN_TEST_UTIL_H

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "rig/temp_dir.h"
#include "rig/text.h"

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

/* Redirects file descriptor 1 (and so stdout) into a file of its own from
 * construction until take(), whichever thread writes. */
class stdout_capture {
public:
	stdout_capture() : dir_("rxfan-unit-stdout")
	{
		fflush(stdout);
		saved_ = dup(STDOUT_FILENO);
		const int fd = open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(fd, STDOUT_FILENO);
		close(fd);
	}
	~stdout_capture() { restore(); }

	/* What has reached the file so far, without flushing stdout: what a
	 * reader of the output would see at this moment. */
	std::string so_far() const { return rig::read_file(path()); }

	std::string take()
	{
		restore();
		return rig::read_file(path());
	}

private:
	std::string path() const { return dir_.file("stdout"); }

	void restore()
	{
		if (saved_ < 0)
			return;
		fflush(stdout);
		dup2(saved_, STDOUT_FILENO);
		close(saved_);
		saved_ = -1;
	}

	rig::TempDir dir_;
	int saved_ = -1;
};

#endif
