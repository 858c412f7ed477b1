/* The advisory lock on the dump directory: one attached card per directory,
 * so that two runs never overwrite each other's logs and leave both judged
 * on a mix of them. The lock file holds the holder's process id for the
 * message of the run that is turned away. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "card.h"
#include "new_file.h"

namespace cardsim {

static const char lock_name[] = "cardsim.lock";

static std::string holder_of(int fd)
{
	char buf[24] = {};
	ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
	long pid = n > 0 ? strtol(buf, nullptr, 10) : 0;
	return pid > 0 ? "process " + std::to_string(pid) : "another process";
}

/* True when path still names the file open on fd: the holder before us
 * removes the file as it lets go, and a lock won on a removed file would
 * guard nothing. */
static bool still_named(int fd, const std::string &path)
{
	struct stat open_st, path_st;
	return fstat(fd, &open_st) == 0 && lstat(path.c_str(), &path_st) == 0 &&
	       open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

static int refuse_lock_file(card &c, const std::string &path, const char *what)
{
	CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: the lock file %s is %s: the card writes its "
		      "id only into a lock file of its own\n",
		 c.set.dump_dir.c_str(), path.c_str(), what);
	return -EEXIST;
}

/* The lock file, made or taken over as it is, but only a regular file with
 * no other name: the holder's id is written into it, and a link or a
 * second hard link would carry that write to another file. A FIFO or a
 * device is refused before it is opened, and the open blocks on nothing. */
static int open_lock_file(card &c, const std::string &path)
{
	struct stat st;
	if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
		return refuse_lock_file(c, path, file_kind(st.st_mode));
	int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
	if (fd < 0 && errno == ELOOP)
		return refuse_lock_file(c, path, "a symbolic link");
	if (fd < 0) {
		int err = errno;
		CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: cannot create the lock file %s: %s\n",
			 c.set.dump_dir.c_str(), path.c_str(), strerror(err));
		return -err;
	}
	if (fstat(fd, &st) != 0) {
		int err = errno;
		CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: fstat of the lock file %s: %s\n",
			 c.set.dump_dir.c_str(), path.c_str(), strerror(err));
		close(fd);
		return -err;
	}
	if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
		int ret = refuse_lock_file(c, path, S_ISREG(st.st_mode) ? "a file of more than one name"
								: file_kind(st.st_mode));
		close(fd);
		return ret;
	}
	return fd;
}

int dir_lock_take(card &c)
{
	const std::string path = c.set.dump_dir + "/" + lock_name;
	for (int attempt = 0; attempt < 100; attempt++) {
		int fd = open_lock_file(c, path);
		if (fd < 0)
			return fd;
		if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
			int err = errno;
			if (err == EWOULDBLOCK) {
				CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s is in use by %s (it holds %s): "
					      "two runs would overwrite each other's dump logs\n",
					 c.set.dump_dir.c_str(), holder_of(fd).c_str(), path.c_str());
				close(fd);
				return -EBUSY;
			}
			CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: flock of %s: %s\n",
				 c.set.dump_dir.c_str(), path.c_str(), strerror(err));
			close(fd);
			return -err;
		}
		if (!still_named(fd, path)) {
			close(fd);
			continue;
		}
		char pid[24];
		int len = snprintf(pid, sizeof pid, "%ld\n", (long)getpid());
		/* The id only serves the message of a run turned away; the lock
		 * holds without it. */
		if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, (size_t)len, 0) != len)
			CARD_LOG(WARNING, "%s: cannot record this process's id: %s\n", path.c_str(),
				 strerror(errno));
		c.dir_lock_fd = fd;
		c.dir_lock_path = path;
		return 0;
	}
	CARD_LOG(ERR, "CARDSIM_DUMP_DIR=%s: %s keeps being replaced; no lock taken\n",
		 c.set.dump_dir.c_str(), path.c_str());
	return -EAGAIN;
}

void dir_lock_release(card &c)
{
	if (c.dir_lock_fd < 0)
		return;
	/* Removed while still held, so that no run locks a file that is about
	 * to go. */
	unlink(c.dir_lock_path.c_str());
	close(c.dir_lock_fd);
	c.dir_lock_fd = -1;
}

} // namespace cardsim
