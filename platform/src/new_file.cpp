/* The card's output files made new: an earlier regular file removed, any
 * other name refused, then O_CREAT | O_EXCL | O_NOFOLLOW, so that a link
 * planted in between fails the open instead of being written through. */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "card.h"
#include "new_file.h"

namespace cardsim {

const char *file_kind(unsigned mode)
{
	switch (mode & S_IFMT) {
	case S_IFREG: return "a regular file";
	case S_IFLNK: return "a symbolic link";
	case S_IFDIR: return "a directory";
	case S_IFIFO: return "a FIFO";
	case S_IFCHR: return "a character device";
	case S_IFBLK: return "a block device";
	case S_IFSOCK: return "a socket";
	default: return "not a regular file";
	}
}

static int refuse(const std::string &path, const std::string &setting, unsigned mode)
{
	CARD_LOG(ERR, "%s: %s is %s, not a regular file: the card makes its files only as "
		      "new ones and never writes through another\n",
		 setting.c_str(), path.c_str(), file_kind(mode));
	return -EEXIST;
}

int open_new_file(const std::string &path, const std::string &setting)
{
	struct stat st;
	if (lstat(path.c_str(), &st) == 0) {
		if (!S_ISREG(st.st_mode))
			return refuse(path, setting, st.st_mode);
		if (unlink(path.c_str()) != 0 && errno != ENOENT) {
			int err = errno;
			CARD_LOG(ERR, "%s: cannot remove the earlier %s: %s\n", setting.c_str(),
				 path.c_str(), strerror(err));
			return -err;
		}
	}
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd >= 0)
		return fd;
	int err = errno;
	if (err == EEXIST)
		CARD_LOG(ERR, "%s: %s was made by another while the card made it anew; "
			      "not written\n", setting.c_str(), path.c_str());
	else
		CARD_LOG(ERR, "%s: cannot write %s: %s\n", setting.c_str(), path.c_str(), strerror(err));
	return -err;
}

} // namespace cardsim
