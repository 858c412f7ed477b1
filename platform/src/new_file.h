/* Making the card's output files (dump logs, register trace) as new files,
 * never through a name that is already there: the card may run as root in
 * a directory that others can write. */
#pragma once

#include <cstddef>
#include <string>

namespace cardsim {

/* Opens path as a new, empty file for writing (contract_new_file). An
 * earlier regular file of that name is removed first; a symbolic link or
 * anything but a regular file in its place is left alone and refused.
 * Failures go to DPDK's log after setting, the setting that named the
 * file. Returns the descriptor, or a negative errno value. */
int open_new_file(const std::string &path, const std::string &setting);

/* Writes all len bytes at p to fd, again after a short write or EINTR.
 * Returns 0, or the errno of the write that failed; *done is the bytes
 * written either way. */
int write_whole(int fd, const char *p, size_t len, size_t *done);

} // namespace cardsim
