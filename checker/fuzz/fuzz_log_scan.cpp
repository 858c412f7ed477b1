// libFuzzer target: the block-wise scan of a dump log against a
// record-by-record model of the same rules (25 bytes at a time, data_atoi,
// the bit-by-bit sw_hash), on arbitrary file contents, read sizes, buffer
// sizes and read errors. Any disagreement aborts.
//
// Input: byte 0 low nibble: the queue; byte 1: read size pattern; byte 2:
// scratch buffer size; byte 3, 4: a read error after this many bytes if
// byte 3 is odd; the rest: the log.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log_scan.h"

namespace {

struct Model {
	scan_status status = SCAN_PASS;
	uint64_t records = 0;
	uint32_t t[3] = {0, 0, 0}, r[3] = {0, 0, 0};
	int32_t t_res = 0, r_res = 0;
};

Model model_scan(int32_t q, const uint8_t *log, size_t len, bool read_error)
{
	Model m;
	for (size_t off = 0; off + TUPLE_RECORD_LEN <= len; off += TUPLE_RECORD_LEN) {
		m.records++;
		m.t[0] = m.t[1] = m.t[2] = 0;
		m.r[0] = m.r[1] = m.r[2] = 0;
		data_atoi(reinterpret_cast<const char *>(log + off), m.t);
		m.r[0] = m.t[1];
		m.r[1] = m.t[0];
		m.r[2] = (m.t[2] << 16) | (m.t[2] >> 16);
		m.t_res = int32_t(sw_hash(m.t, RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK));
		m.r_res = int32_t(sw_hash(m.r, RSS_SYMMETRIC_KEY, RSS_QUEUE_MASK));
		if (m.t_res != m.r_res || m.t_res != q) {
			m.status = SCAN_FAIL;
			return m;
		}
	}
	if (read_error)
		m.status = SCAN_READ_ERROR;
	return m;
}

struct Reader {
	const uint8_t *data;
	size_t len;		// bytes delivered before the end or the error
	bool fail;
	uint8_t pattern;
	size_t pos = 0;
	unsigned calls = 0;

	static ssize_t read(void *ctx, void *buf, size_t want)
	{
		auto *self = static_cast<Reader *>(ctx);
		if (self->pos == self->len && self->fail)
			return -EIO;
		// Short reads of changing sizes, as from a pipe; pattern 0 gives
		// whatever fits.
		size_t n = want;
		if (self->pattern != 0)
			n = 1 + (self->pattern * 31u + self->calls * 17u) % (self->pattern + 1u);
		self->calls++;
		if (n > want)
			n = want;
		if (n > self->len - self->pos)
			n = self->len - self->pos;
		std::memcpy(buf, self->data + self->pos, n);
		self->pos += n;
		return ssize_t(n);
	}
};

void disagree(const char *what)
{
	std::fprintf(stderr, "scan and model disagree on %s\n", what);
	std::abort();
}

scan_tables tables;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	scan_tables_init(&tables, RSS_SYMMETRIC_KEY);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 5)
		return 0;
	const int32_t q = data[0] & RSS_QUEUE_MASK;
	const uint8_t pattern = data[1];
	const size_t buf_len = TUPLE_RECORD_LEN + data[2] * 3u;
	const bool fail = data[3] & 1;
	const uint8_t *log = data + 5;
	size_t len = size - 5;
	if (fail && data[4] * 7u < len)
		len = data[4] * 7u;

	Model m = model_scan(q, log, len, fail);
	Reader reader{log, len, fail, pattern};
	std::vector<unsigned char> buf(buf_len);
	scan_result res;
	scan_log(&tables, q, Reader::read, &reader, buf.data(), buf.size(), &res);

	if (res.status != m.status)
		disagree("the status");
	if (res.records != m.records)
		disagree("the number of records judged");
	if (res.status == SCAN_FAIL &&
	    (std::memcmp(res.t, m.t, sizeof(m.t)) != 0 || std::memcmp(res.r, m.r, sizeof(m.r)) != 0 ||
	     res.t_res != m.t_res || res.r_res != m.r_res))
		disagree("the failing record");
	if (res.status == SCAN_READ_ERROR && (res.read_errno != EIO || res.bytes_read != len))
		disagree("the read error");
	if (res.status == SCAN_PASS && res.bytes_read != len)
		disagree("the bytes read");
	return 0;
}
