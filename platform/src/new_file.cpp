/* The card's output files made new, by the contract's rule (an earlier
 * regular file removed, any other name refused, then O_EXCL | O_NOFOLLOW),
 * with the failure told in DPDK's log after the setting that named the
 * file. */
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "card.h"
#include "contract/new_file.h"
#include "new_file.h"

namespace cardsim {

int open_new_file(const std::string &path, const std::string &setting)
{
	contract_file_fault why;
	const int fd = contract_new_file(path.c_str(), &why);
	if (fd >= 0)
		return fd;
	switch (why.step) {
	case CONTRACT_FILE_REFUSED:
		CARD_LOG(ERR, "%s: %s is %s, not a regular file: the card makes its files only as "
			      "new ones and never writes through another\n",
			 setting.c_str(), path.c_str(), why.kind);
		break;
	case CONTRACT_FILE_REMOVE:
		CARD_LOG(ERR, "%s: cannot remove the earlier %s: %s\n", setting.c_str(),
			 path.c_str(), strerror(why.err));
		break;
	case CONTRACT_FILE_RACED:
		CARD_LOG(ERR, "%s: %s was made by another while the card made it anew; "
			      "not written\n", setting.c_str(), path.c_str());
		break;
	default:
		CARD_LOG(ERR, "%s: cannot write %s: %s\n", setting.c_str(), path.c_str(),
			 strerror(why.err));
	}
	return fd;
}

int write_whole(int fd, const char *p, size_t len, size_t *done)
{
	*done = 0;
	while (*done < len) {
		const ssize_t n = write(fd, p + *done, len - *done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0)
			return errno;
		*done += (size_t)n;
	}
	return 0;
}

} // namespace cardsim
