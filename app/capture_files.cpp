/* The files of --capture DIR: the lock that turns a second rxfan away from
 * DIR, and the logs made as new files. rxfan may run as root in a directory
 * that others can write, so no name already in DIR is ever written
 * through. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "capture.h"

static int lock_fd = -1;
static std::string lock_path;

static const char *kind_of(mode_t mode)
{
	switch (mode & S_IFMT) {
	case S_IFLNK: return "a symbolic link";
	case S_IFDIR: return "a directory";
	case S_IFIFO: return "a FIFO";
	case S_IFCHR: return "a character device";
	case S_IFBLK: return "a block device";
	case S_IFSOCK: return "a socket";
	default: return "not a regular file";
	}
}

static int refuse(const std::string &path, const char *what)
{
	fprintf(stderr, "capture: %s is %s: rxfan writes only files of its own\n", path.c_str(),
		what);
	return -EEXIST;
}

static int failed(const char *what, const std::string &path, int err)
{
	fprintf(stderr, "capture: cannot %s %s: %s\n", what, path.c_str(), strerror(err));
	return -err;
}

/* The holder's id, as it wrote it, for the message of the run turned away. */
static std::string holder_of(int fd)
{
	char buf[24] = {};
	const ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
	const long pid = n > 0 ? strtol(buf, NULL, 10) : 0;

	return pid > 0 ? "process " + std::to_string(pid) : "another process";
}

/* Whether path still names the file open on fd: a holder removes the file
 * as it lets go, and a lock won on a removed file guards nothing. */
static bool still_named(int fd, const std::string &path)
{
	struct stat open_st, path_st;

	return fstat(fd, &open_st) == 0 && lstat(path.c_str(), &path_st) == 0 &&
	       open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

/* The lock file, made or taken over as it is, but only a regular file of
 * one name: the holder's id is written into it, and a link would carry that
 * write elsewhere. A FIFO or a device is refused before the open, and the
 * open blocks on nothing. */
static int open_lock_file(const std::string &path)
{
	struct stat st;

	if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
		return refuse(path, kind_of(st.st_mode));
	const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
			    0644);
	if (fd < 0 && errno == ELOOP)
		return refuse(path, "a symbolic link");
	if (fd < 0)
		return failed("create the lock file", path, errno);
	if (fstat(fd, &st) != 0) {
		const int err = errno;

		close(fd);
		return failed("look at the lock file", path, err);
	}
	if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
		close(fd);
		return refuse(path, S_ISREG(st.st_mode) ? "a file of more than one name"
							: kind_of(st.st_mode));
	}
	return fd;
}

int rxfan_capture_lock(const char *dir)
{
	const std::string path = std::string(dir) + "/" RXFAN_CAPTURE_LOCK_NAME;

	/* A holder that lets go between our open and our flock removes the
	 * file; the next attempt makes a new one. */
	for (int attempt = 0; attempt < 100; attempt++) {
		const int fd = open_lock_file(path);

		if (fd < 0)
			return fd;
		if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
			const int err = errno;

			if (err == EWOULDBLOCK)
				fprintf(stderr, "capture: %s is in use by %s (it holds %s): two runs "
						"would overwrite each other's logs\n",
					dir, holder_of(fd).c_str(), path.c_str());
			else
				failed("lock", path, err);
			close(fd);
			return err == EWOULDBLOCK ? -EBUSY : -err;
		}
		if (!still_named(fd, path)) {
			close(fd);
			continue;
		}
		char pid[24];
		const int len = snprintf(pid, sizeof(pid), "%ld\n", (long)getpid());
		/* The id only serves the message of a run turned away; the lock
		 * holds without it. */
		if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, (size_t)len, 0) != len)
			fprintf(stderr, "capture: cannot record this process's id in %s: %s\n",
				path.c_str(), strerror(errno));
		lock_fd = fd;
		lock_path = path;
		return 0;
	}
	fprintf(stderr, "capture: %s keeps being replaced; no lock taken\n", path.c_str());
	return -EAGAIN;
}

void rxfan_capture_unlock(void)
{
	if (lock_fd < 0)
		return;
	/* Removed while still held, so that no run locks a file about to go. */
	unlink(lock_path.c_str());
	close(lock_fd);
	lock_fd = -1;
}

static std::string log_path(const char *dir, unsigned int queue)
{
	return std::string(dir) + "/dump_log_" + std::to_string(queue);
}

int rxfan_capture_log_usable(const char *dir, unsigned int queue)
{
	const std::string path = log_path(dir, queue);
	struct stat st;

	if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
		return refuse(path, kind_of(st.st_mode));
	return 0;
}

bool rxfan_capture_log_is_ours(const char *dir, unsigned int queue, int fd)
{
	return still_named(fd, log_path(dir, queue));
}

int rxfan_capture_new_log(const char *dir, unsigned int queue)
{
	const std::string path = log_path(dir, queue);
	struct stat st;

	if (lstat(path.c_str(), &st) == 0) {
		if (!S_ISREG(st.st_mode))
			return refuse(path, kind_of(st.st_mode));
		if (unlink(path.c_str()) != 0 && errno != ENOENT)
			return failed("remove the earlier", path, errno);
	}
	const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd >= 0)
		return fd;
	if (errno == EEXIST) {
		fprintf(stderr, "capture: %s was made by another while rxfan made it anew\n",
			path.c_str());
		return -EEXIST;
	}
	return failed("create", path, errno);
}
