/* The advisory lock on an output directory: one run per directory, so that
 * two runs never overwrite each other's logs and leave both judged on a mix
 * of them. The lock file holds the holder's process id for the message of
 * the run that is turned away. */
#include "contract/new_file.h"
#include "file_fault.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* The holder's id, as it wrote it; 0 when it wrote none. */
static long holder_of(int fd)
{
	char buf[24] = {0};
	const ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
	const long pid = n > 0 ? strtol(buf, NULL, 10) : 0;

	return pid > 0 ? pid : 0;
}

/* The lock file, made or taken over as it is, but only a regular file with
 * no other name: the holder's id is written into it, and a link or a second
 * hard link would carry that write to another file. A FIFO or a device is
 * refused before it is opened, and the open blocks on nothing. */
static int open_lock_file(const char *path, struct contract_file_fault *why)
{
	struct stat st;

	if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
		return file_fault(why, CONTRACT_FILE_REFUSED, EEXIST, contract_file_kind(st.st_mode));
	const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
	if (fd < 0 && errno == ELOOP)
		return file_fault(why, CONTRACT_FILE_REFUSED, EEXIST, contract_file_kind(S_IFLNK));
	if (fd < 0)
		return file_fault(why, CONTRACT_FILE_CREATE, errno, NULL);
	if (fstat(fd, &st) != 0) {
		const int err = errno;

		close(fd);
		return file_fault(why, CONTRACT_FILE_STAT, err, NULL);
	}
	if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
		close(fd);
		return file_fault(why, CONTRACT_FILE_REFUSED, EEXIST,
			    S_ISREG(st.st_mode) ? "a file of more than one name"
						: contract_file_kind(st.st_mode));
	}
	return fd;
}

int contract_dir_lock_take(const char *path, struct contract_file_fault *why)
{
	*why = (struct contract_file_fault){0};
	/* A holder that lets go between our open and our flock removes the
	 * file; the next attempt makes a new one. */
	for (int attempt = 0; attempt < 100; attempt++) {
		const int fd = open_lock_file(path, why);

		if (fd < 0)
			return fd;
		if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
			const int err = errno;

			if (err == EWOULDBLOCK)
				why->holder = holder_of(fd);
			close(fd);
			if (err == EWOULDBLOCK)
				return file_fault(why, CONTRACT_FILE_BUSY, EBUSY, NULL);
			return file_fault(why, CONTRACT_FILE_LOCK, err, NULL);
		}
		/* A lock won on a removed file guards nothing. */
		if (!contract_still_named(fd, path)) {
			close(fd);
			continue;
		}
		char pid[24];
		const int len = snprintf(pid, sizeof(pid), "%ld\n", (long)getpid());
		/* The id only serves the message of a run turned away; the lock
		 * holds without it. */
		if (ftruncate(fd, 0) != 0 || pwrite(fd, pid, (size_t)len, 0) != len)
			why->id_err = errno;
		return fd;
	}
	return file_fault(why, CONTRACT_FILE_REPLACED, EAGAIN, NULL);
}

void contract_dir_lock_release(int fd, const char *path)
{
	if (fd < 0)
		return;
	unlink(path);
	close(fd);
}
