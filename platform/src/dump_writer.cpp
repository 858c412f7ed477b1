/* The per-queue dump-log writer: one record of 24 lowercase hexadecimal
 * digits and a line feed per delivered frame, buffered per queue, and the
 * account of what reached the file. Each log is made as a new file. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "card.h"
#include "new_file.h"

namespace cardsim {

static constexpr size_t dump_buf_size = 64 * 1024;

static std::string log_path(const std::string &dir, unsigned queue)
{
	return dir + "/dump_log_" + std::to_string(queue);
}

int dump_open(dump_writer &w, const std::string &dir, unsigned queue, uint32_t max_records)
{
	w = dump_writer{};
	w.fd = open_new_file(log_path(dir, queue), "CARDSIM_DUMP_DIR=" + dir);
	if (w.fd < 0)
		return w.fd;
	w.max_records = max_records;
	w.buf.resize(dump_buf_size);
	return 0;
}

/* With the logs off, an earlier run's log is still emptied, so that it is
 * never judged as this run's; made anew like any log. */
int dump_clear(const std::string &dir, unsigned queue)
{
	std::string path = log_path(dir, queue);
	struct stat st;
	if (lstat(path.c_str(), &st) != 0 && errno == ENOENT)
		return 0;
	int fd = open_new_file(path, "CARDSIM_DUMP_DIR=" + dir);
	if (fd < 0)
		return fd;
	close(fd);
	return 0;
}

void dump_flush(dump_writer &w)
{
	size_t done = 0;
	if (w.write_errno == 0)
		w.write_errno = write_whole(w.fd, w.buf.data(), w.used, &done);
	w.bytes_written += done;
	w.used = 0;
}

void dump_append(dump_writer &w, const uint32_t tuple[3])
{
	if (w.records >= w.max_records) {
		w.past_cap++;
		return;
	}
	if (w.used + record_size > w.buf.size())
		dump_flush(w);
	contract_record_put(w.buf.data() + w.used, tuple);
	w.used += record_size;
	w.records++;
}

int dump_close(dump_writer &w, unsigned queue)
{
	if (w.fd < 0)
		return 0;
	dump_flush(w);
	int ret = 0;
	if (close(w.fd) != 0 && w.write_errno == 0)
		w.write_errno = errno;
	w.fd = -1;
	if (w.write_errno != 0) {
		/* A log cut short would let the checker pass a queue on part
		 * of its traffic, so the loss is reported, never dropped. What
		 * counts is what reached the file, not what was taken in. */
		uint64_t written = w.bytes_written / record_size;
		CARD_LOG(ERR, "dump_log_%u: write failed after %llu of %llu records: %s; "
			      "the log is %llu frames short\n",
			 queue, (unsigned long long)written, (unsigned long long)w.records,
			 strerror(w.write_errno), (unsigned long long)(w.records - written));
		ret = -w.write_errno;
	}
	if (w.past_cap > 0)
		CARD_LOG(NOTICE, "dump_log_%u: %llu frames past CARDSIM_DUMP_MAX=%u not written\n",
			 queue, (unsigned long long)w.past_cap, w.max_records);
	return ret;
}

} // namespace cardsim
