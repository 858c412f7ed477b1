// libFuzzer target: the block-wise scan of a dump log, on each fast path,
// against the record-by-record model of the same rules (25 bytes at a time,
// data_atoi, the bit-by-bit sw_hash), on arbitrary file contents, read
// sizes, buffer sizes and read errors. Any disagreement aborts.
//
// Input: byte 0: the queue (low nibble) and the fast path (the supported
// paths in turn, by the upper nibble); byte 1: read sizes (bit 6 set: as
// much as fits; otherwise short reads of changing sizes up to byte 1 + 1);
// byte 2: scratch buffer size; bytes 3 and 4: a read error
// after this many bytes if byte 3 is odd, and the key by bits 1 to 3 of
// byte 3 (0: the default; else the test keys in turn: keys that fold, keys
// that are symmetric only, keys that are not, under both hash lengths);
// bytes 5 and 6: a log of byte 5 + byte 6 records of the queue under that
// key, which the rest overwrites from record byte 5, character byte 6 mod
// 25 on (and extends where it is longer). So a few fuzzed bytes land among
// well-formed records anywhere in a chunk that a fast path folds or sums,
// and many make any log at all.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log_scan.h"
#include "tuples.h"

namespace {

using checker_test::Tuple;

constexpr size_t kHeader = 7;

// count records of queue q under the key, drawn from seed.
std::string filler(const checker_test::KeyedTuples &keyed, uint32_t q, size_t count,
		   uint32_t seed)
{
	checker_test::Rng rng(seed);
	std::string out;
	for (size_t i = 0; i < count; i++)
		out += checker_test::record_text(keyed.for_queue(rng, q), char(rng()));
	return out;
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
		// Short reads of changing sizes, as from a pipe, or whatever fits.
		size_t n = want;
		if (!(self->pattern & 0x40))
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

void disagree(const char *what, scan_path path, size_t key)
{
	std::fprintf(stderr, "scan on the %s path under key %s and model disagree on %s\n",
		     scan_path_name(path), checker_test::key_cases()[key].name, what);
	std::abort();
}

// One set of tables and one model per test key, key_cases() in order.
std::vector<scan_tables> tables;
std::vector<checker_test::KeyedTuples> models;
std::vector<scan_path> supported;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	const auto &keys = checker_test::key_cases();
	tables.resize(keys.size());
	for (size_t k = 0; k < keys.size(); k++) {
		scan_tables_init(&tables[k], &keys[k].key);
		models.emplace_back(keys[k]);
	}
	for (int p = 0; p < SCAN_PATH_COUNT; p++)
		if (scan_path_supported(scan_path(p)))
			supported.push_back(scan_path(p));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < kHeader)
		return 0;
	const int32_t q = data[0] & RSS_QUEUE_MASK;
	const scan_path path = supported[(data[0] >> 4) % supported.size()];
	const uint8_t pattern = data[1];
	const size_t buf_len = TUPLE_RECORD_LEN * (1 + data[2] * 4u);
	const bool fail = data[3] & 1;
	const size_t k = (data[3] >> 1 & 7) < tables.size() ? data[3] >> 1 & 7 : 0;
	std::string log = filler(models[k], uint32_t(q), data[5] + data[6], data[5]);
	const size_t at = data[5] * TUPLE_RECORD_LEN + data[6] % TUPLE_RECORD_LEN;
	if (log.size() < at + size - kHeader)
		log.resize(at + size - kHeader);
	log.replace(at, size - kHeader, reinterpret_cast<const char *>(data + kHeader), size - kHeader);
	size_t len = log.size();
	if (fail && data[4] * 97u < len)
		len = data[4] * 97u;

	// The default key is judged by sw_hash itself, the others by the card
	// key's bit-by-bit hash.
	const checker_test::Verdict m = k == 0 ? checker_test::model_verdict(log.substr(0, len), q)
					       : models[k].verdict(log.substr(0, len), q);
	const bool model_fails = m.first_failing != UINT64_MAX;
	const scan_status want = model_fails ? SCAN_FAIL : fail ? SCAN_READ_ERROR : SCAN_PASS;
	const uint64_t want_records = model_fails ? m.first_failing + 1 : len / TUPLE_RECORD_LEN;

	scan_tables_use_path(&tables[k], path);
	Reader reader{reinterpret_cast<const uint8_t *>(log.data()), len, fail, pattern};
	std::vector<unsigned char> buf(buf_len);
	scan_result res;
	scan_log(&tables[k], q, Reader::read, &reader, buf.data(), buf.size(), &res);

	if (res.status != want)
		disagree("the status", path, k);
	if (res.records != want_records)
		disagree("the number of records judged", path, k);
	if (res.status == SCAN_FAIL &&
	    (Tuple(std::to_array(res.t)) != m.t || Tuple(std::to_array(res.r)) != m.r ||
	     res.t_res != m.t_res || res.r_res != m.r_res))
		disagree("the failing record", path, k);
	if (res.status == SCAN_READ_ERROR && (res.read_errno != EIO || res.bytes_read != len))
		disagree("the read error", path, k);
	if (res.status == SCAN_PASS && res.bytes_read != len)
		disagree("the bytes read", path, k);
	return 0;
}
