// Writes a benchmark corpus: dump_log_0 to dump_log_15 in a directory, each
// with the given number of random tuple records that pass for its queue
// under the key and hash length given in rsscheck's forms (by default the
// symmetric key and 96).
//
// usage: gen_dump_logs DIR RECORDS_PER_LOG [W0,W1,W2,W3 [96|64]]
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "rss_key.h"
#include "toeplitz.h"
#include "tuple_record.h"

namespace {

using Tuple = std::array<uint32_t, 3>;

hash_table tables;
// The hash is linear over GF(2): XOR-ing delta[v] into a tuple XORs v into
// its queue, which turns any random tuple into one of the queue wanted.
std::array<Tuple, RSS_QUEUE_COUNT> delta;

uint64_t next(uint64_t &s)
{
	s ^= s << 13;
	s ^= s >> 7;
	s ^= s << 17;
	return s;
}

bool write_log(const std::string &path, int q, uint64_t records)
{
	static const char hex[] = "0123456789abcdef";
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
	if (fd < 0) {
		std::fprintf(stderr, "gen_dump_logs: cannot create %s: %s\n", path.c_str(),
			     std::strerror(errno));
		return false;
	}
	std::vector<char> buf(TUPLE_RECORD_LEN * 40960);
	uint64_t seed = 0x9E3779B97F4A7C15ull * (q + 1);
	size_t used = 0;
	for (uint64_t i = 0; i < records; i++) {
		uint64_t a = next(seed), b = next(seed);
		Tuple t{uint32_t(a), uint32_t(a >> 32), uint32_t(b)};
		const Tuple &d = delta[table_hash(&tables, t.data(), RSS_QUEUE_MASK) ^ q];
		char *rec = buf.data() + used;
		for (int w = 0; w < 3; w++) {
			uint32_t word = t[w] ^ d[w];
			for (int k = 7; k >= 0; k--, word >>= 4)
				rec[w * 8 + k] = hex[word & 15];
		}
		rec[24] = '\n';
		used += TUPLE_RECORD_LEN;
		if (used == buf.size() || i + 1 == records) {
			if (write(fd, buf.data(), used) != ssize_t(used)) {
				std::fprintf(stderr, "gen_dump_logs: cannot write %s: %s\n",
					     path.c_str(), std::strerror(errno));
				close(fd);
				return false;
			}
			used = 0;
		}
	}
	return close(fd) == 0;
}

} // namespace

int main(int argc, char **argv)
{
	rss_key key = rss_default_key;
	if (argc < 3 || argc > 5 || (argc > 3 && rss_key_parse_words(argv[3], &key) != 0) ||
	    (argc > 4 && rss_key_parse_hash_len(argv[4], &key) != 0)) {
		std::fprintf(stderr, "usage: gen_dump_logs DIR RECORDS_PER_LOG [W0,W1,W2,W3 [96|64]]\n");
		return 2;
	}
	const std::string dir = argv[1];
	const uint64_t records = std::strtoull(argv[2], nullptr, 10);
	hash_table_init(&tables, &key);
	// Word 0 is hashed under both lengths.
	for (uint32_t found = 0, w0 = 0; found != (1u << RSS_QUEUE_COUNT) - 1; w0++) {
		if (w0 == 1u << 24) {
			std::fprintf(stderr, "gen_dump_logs: the key reaches only queues %#x\n", found);
			return 2;
		}
		Tuple t{w0, 0, 0};
		uint32_t v = table_hash(&tables, t.data(), RSS_QUEUE_MASK);
		if (!(found & (1u << v))) {
			delta[v] = t;
			found |= 1u << v;
		}
	}
	std::vector<std::thread> workers;
	std::array<bool, RSS_QUEUE_COUNT> ok{};
	for (int q = 0; q < RSS_QUEUE_COUNT; q++)
		workers.emplace_back([&, q] {
			ok[q] = write_log(dir + "/dump_log_" + std::to_string(q), q, records);
		});
	for (auto &w : workers)
		w.join();
	for (bool b : ok)
		if (!b)
			return 1;
	return 0;
}
