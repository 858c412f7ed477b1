/* Files made in a directory others may write, by a program that may run as
 * root: output files made as new ones, never through a name already there,
 * and the advisory lock that gives one run a directory to itself. Each call
 * says what failed in a contract_file_fault, and the caller words the
 * message after its own settings. */
#ifndef CONTRACT_NEW_FILE_H
#define CONTRACT_NEW_FILE_H

#ifdef __cplusplus
extern "C" {
#endif

enum contract_file_step {
	CONTRACT_FILE_DONE = 0,
	/* The name is taken by what the program must not write: kind says
	 * what it is ("a symbolic link", "a file of more than one name"). */
	CONTRACT_FILE_REFUSED,
	CONTRACT_FILE_REMOVE,	/* the earlier regular file stayed: err */
	/* Another made the name between the removal and the open. */
	CONTRACT_FILE_RACED,
	CONTRACT_FILE_CREATE,	/* the open failed: err */
	CONTRACT_FILE_STAT,	/* the open lock file could not be looked at: err */
	CONTRACT_FILE_BUSY,	/* another process holds the lock: holder */
	CONTRACT_FILE_LOCK,	/* flock failed otherwise: err */
	CONTRACT_FILE_REPLACED,	/* the lock file kept being replaced */
};

struct contract_file_fault {
	enum contract_file_step step;
	int err;
	const char *kind;
	/* CONTRACT_FILE_BUSY: the holder's process id as it wrote it, 0 when
	 * it wrote none. */
	long holder;
	/* A lock taken whose holder's id could not be written: the errno. */
	int id_err;
};

/* What a file of this mode is, for a message: "a symbolic link". */
const char *contract_file_kind(unsigned mode);

/* Whether path names something that is not a regular file; then -EEXIST,
 * with the kind in why. 0 when it is a regular file or nothing. */
int contract_name_refused(const char *path, struct contract_file_fault *why);

/* Whether path still names the file open on fd. */
int contract_still_named(int fd, const char *path);

/* Opens path as a new, empty file for writing (O_CREAT | O_EXCL |
 * O_NOFOLLOW, mode 0644 under the umask). An earlier regular file of that
 * name is removed first; anything else in its place is left alone and
 * refused. Returns the descriptor, or a negative errno value with why
 * filled in. */
int contract_new_file(const char *path, struct contract_file_fault *why);

/* Takes the lock file path, made or taken over as it is when it is a
 * regular file of one name, with flock, and writes this process's id into
 * it for the message of a run turned away. Returns the descriptor that
 * holds the lock, or a negative errno value (-EBUSY when another holds it,
 * -EAGAIN when the file keeps being replaced). why->id_err is set, the
 * lock taken, when the id could not be written. */
int contract_dir_lock_take(const char *path, struct contract_file_fault *why);

/* Lets go of the lock: the file is removed while still held, so that no
 * run locks a file about to go. */
void contract_dir_lock_release(int fd, const char *path);

#ifdef __cplusplus
}
#endif

#endif
