/* The files of --capture DIR: the lock that turns a second rxfan away from
 * DIR, and the logs made as new files, by the card's contract
 * (contract/new_file.h); this file words their failures. rxfan may run as
 * root in a directory that others can write, so no name already in DIR is
 * ever written through. */
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "capture.h"
#include "contract/new_file.h"

static int lock_fd = -1;
static std::string lock_path;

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

int rxfan_capture_lock(const char *dir)
{
	const std::string path = std::string(dir) + "/" RXFAN_CAPTURE_LOCK_NAME;
	contract_file_fault why;
	const int fd = contract_dir_lock_take(path.c_str(), &why);

	switch (fd >= 0 ? CONTRACT_FILE_DONE : why.step) {
	case CONTRACT_FILE_DONE:
		/* The id only serves the message of a run turned away; the lock
		 * holds without it. */
		if (why.id_err != 0)
			fprintf(stderr, "capture: cannot record this process's id in %s: %s\n",
				path.c_str(), strerror(why.id_err));
		lock_fd = fd;
		lock_path = path;
		return 0;
	case CONTRACT_FILE_REFUSED:
		return refuse(path, why.kind);
	case CONTRACT_FILE_CREATE:
		return failed("create the lock file", path, why.err);
	case CONTRACT_FILE_STAT:
		return failed("look at the lock file", path, why.err);
	case CONTRACT_FILE_BUSY:
		fprintf(stderr, "capture: %s is in use by %s (it holds %s): two runs "
				"would overwrite each other's logs\n",
			dir,
			why.holder > 0 ? ("process " + std::to_string(why.holder)).c_str()
				       : "another process",
			path.c_str());
		return fd;
	case CONTRACT_FILE_LOCK:
		return failed("lock", path, why.err);
	default:
		fprintf(stderr, "capture: %s keeps being replaced; no lock taken\n", path.c_str());
		return fd;
	}
}

void rxfan_capture_unlock(void)
{
	contract_dir_lock_release(lock_fd, lock_path.c_str());
	lock_fd = -1;
}

static std::string log_path(const char *dir, unsigned int queue)
{
	return std::string(dir) + "/dump_log_" + std::to_string(queue);
}

int rxfan_capture_log_usable(const char *dir, unsigned int queue)
{
	const std::string path = log_path(dir, queue);
	contract_file_fault why;

	if (contract_name_refused(path.c_str(), &why) < 0)
		return refuse(path, why.kind);
	return 0;
}

bool rxfan_capture_log_is_ours(const char *dir, unsigned int queue, int fd)
{
	return contract_still_named(fd, log_path(dir, queue).c_str());
}

int rxfan_capture_new_log(const char *dir, unsigned int queue)
{
	const std::string path = log_path(dir, queue);
	contract_file_fault why;
	const int fd = contract_new_file(path.c_str(), &why);

	if (fd >= 0)
		return fd;
	switch (why.step) {
	case CONTRACT_FILE_REFUSED:
		return refuse(path, why.kind);
	case CONTRACT_FILE_REMOVE:
		return failed("remove the earlier", path, why.err);
	case CONTRACT_FILE_RACED:
		fprintf(stderr, "capture: %s was made by another while rxfan made it anew\n",
			path.c_str());
		return fd;
	default:
		return failed("create", path, why.err);
	}
}
