/* Output files made new: an earlier regular file removed, any other name
 * refused, then O_CREAT | O_EXCL | O_NOFOLLOW, so that a link planted in
 * between fails the open instead of being written through. */
#include "contract/new_file.h"
#include "file_fault.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* Decides from lstat, which does not follow a final link, whether a name may be used for output,
   and tells the caller why not through the fault struct. contract_name_refused only asks, while
   contract_new_file asks, removes and creates. contract_still_named later compares an open
   descriptor with what its name holds now. */
const char *contract_file_kind(unsigned mode)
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

int contract_name_refused(const char *path, struct contract_file_fault *why)
{
	struct stat st;

	*why = (struct contract_file_fault){0};
	/* A failed lstat, for whatever reason, counts as not refused. */
	if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode))
		return file_fault(why, CONTRACT_FILE_REFUSED, EEXIST, contract_file_kind(st.st_mode));
	return 0;
}

int contract_still_named(int fd, const char *path)
{
	struct stat open_st, path_st;

	/* The open descriptor keeps its inode number from being reused, so a file removed and made
	   again under this name does not match. */
	return fstat(fd, &open_st) == 0 && lstat(path, &path_st) == 0 &&
	       open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

int contract_new_file(const char *path, struct contract_file_fault *why)
{
	struct stat st;

	*why = (struct contract_file_fault){0};
	if (lstat(path, &st) == 0) {
		if (!S_ISREG(st.st_mode))
			return file_fault(why, CONTRACT_FILE_REFUSED, EEXIST,
					  contract_file_kind(st.st_mode));
		/* ENOENT means the name went away after the lstat, which leaves it just as free. */
		if (unlink(path) != 0 && errno != ENOENT)
			return file_fault(why, CONTRACT_FILE_REMOVE, errno, NULL);
	}
	const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
	if (fd >= 0)
		return fd;
	/* The name was filled again since the check above, so this gets a step of its own. */
	if (errno == EEXIST)
		return file_fault(why, CONTRACT_FILE_RACED, EEXIST, NULL);
	return file_fault(why, CONTRACT_FILE_CREATE, errno, NULL);
}
