/* Scan of one queue's dump log in large blocks, with table-driven decoding
 * and hashing; the records and verdict are those of the 25-byte
 * record-by-record reading. */
#include "log_scan.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

/* Term of character c at position i for pair_hash, or PAIR_CARRIES. */
static uint16_t char_term(const struct scan_tables *tbl, int i, unsigned char c)
{
	const int shift = 4 * (7 - i % 8);
	uint32_t word = tbl->decode.place[i % 8][c];
	uint32_t t[TUPLE_WORDS] = {0, 0, 0}, r[TUPLE_WORDS];

	/* A digit of 0 to 15 stays within its own nibble. */
	if ((word & ~(15u << shift)) != 0)
		return PAIR_CARRIES;
	t[i / 8] = word;
	reverse_tuple(t, r);
	return (uint16_t)(table_hash(&tbl->hash, t, RSS_QUEUE_MASK) |
			  table_hash(&tbl->hash, r, RSS_QUEUE_MASK) << 4);
}

void scan_tables_init(struct scan_tables *tbl, uint32_t key)
{
	uint16_t term[TUPLE_TEXT_LEN][256];

	hash_table_init(&tbl->hash, key);
	decode_table_init(&tbl->decode);
	for (int i = 0; i < TUPLE_TEXT_LEN; i++)
		for (int c = 0; c < 256; c++)
			term[i][c] = char_term(tbl, i, (unsigned char)c);
	for (int k = 0; k < TUPLE_TEXT_PAIRS; k++) {
		for (int c0 = 0; c0 < 256; c0++) {
			for (int c1 = 0; c1 < 256; c1++) {
				const unsigned char pair[2] = {(unsigned char)c0,
							       (unsigned char)c1};
				uint16_t idx;

				memcpy(&idx, pair, sizeof(idx));
				tbl->pair_hash[k][idx] = (uint16_t)(
					((term[2 * k][c0] ^ term[2 * k + 1][c1]) & 0xFFu) |
					((term[2 * k][c0] | term[2 * k + 1][c1]) &
					 PAIR_CARRIES));
			}
		}
	}
}

ssize_t fd_log_read(void *ctx, void *buf, size_t len)
{
	int fd = *(const int *)ctx;

	for (;;) {
		ssize_t n = read(fd, buf, len);

		if (n >= 0)
			return n;
		if (errno != EINTR)
			return -errno;
	}
}

/* The exact path for one record: decoded word by word. Returns 1 when the
 * record fails, with its details in res. Kept out of line so that the fast
 * loop keeps its registers. */
static __attribute__((noinline)) int judge_exactly(const struct scan_tables *tbl,
						   int32_t queue,
						   const unsigned char *rec,
						   struct scan_result *res)
{
	uint32_t t[TUPLE_WORDS], r[TUPLE_WORDS];
	int32_t t_res, r_res;

	decode_record(&tbl->decode, rec, t);
	reverse_tuple(t, r);
	t_res = (int32_t)table_hash(&tbl->hash, t, RSS_QUEUE_MASK);
	r_res = (int32_t)table_hash(&tbl->hash, r, RSS_QUEUE_MASK);
	if (t_res == r_res && t_res == queue)
		return 0;
	memcpy(res->t, t, sizeof(t));
	memcpy(res->r, r, sizeof(r));
	res->t_res = t_res;
	res->r_res = r_res;
	return 1;
}

/* Judges the first count records of buf; returns the index of the first
 * failing one (its details go to res), or count when all pass. */
static size_t judge_records(const struct scan_tables *tbl, int32_t queue,
			    const unsigned char *buf, size_t count,
			    struct scan_result *res)
{
	/* Both hashes equal to the queue, in the packing of pair_hash. */
	const uint32_t expect = (uint32_t)queue * 0x11u;

	for (size_t i = 0; i < count; i++) {
		const unsigned char *rec = buf + i * TUPLE_RECORD_LEN;
		uint32_t sum = 0, carries = 0;

		for (int k = 0; k < TUPLE_TEXT_PAIRS; k++) {
			uint16_t idx;
			uint32_t term;

			memcpy(&idx, rec + 2 * k, sizeof(idx));
			term = tbl->pair_hash[k][idx];
			sum ^= term;
			carries |= term;
		}
		if ((((sum & 0xFFu) ^ expect) | (carries & PAIR_CARRIES)) == 0)
			continue;
		/* A digit that carries, or a failing record. */
		if (judge_exactly(tbl, queue, rec, res))
			return i;
	}
	return count;
}

void scan_log(const struct scan_tables *tbl, int32_t queue,
	      log_read_fn read_fn, void *ctx, unsigned char *buf,
	      size_t buf_len, struct scan_result *res)
{
	size_t have = 0;

	memset(res, 0, sizeof(*res));
	res->status = SCAN_PASS;
	for (;;) {
		ssize_t n = read_fn(ctx, buf + have, buf_len - have);
		size_t count, judged;

		if (n < 0) {
			/* Passing on what was read so far would report a log
			 * that was never read to its end as clean. */
			res->status = SCAN_READ_ERROR;
			res->read_errno = (int)-n;
			return;
		}
		if (n == 0)
			return; /* what is left in buf is a partial record */
		res->bytes_read += (uint64_t)n;
		have += (size_t)n;
		count = have / TUPLE_RECORD_LEN;
		judged = judge_records(tbl, queue, buf, count, res);
		if (judged < count) {
			res->status = SCAN_FAIL;
			res->records += judged + 1;
			return;
		}
		res->records += count;
		/* Keep the start of a record that straddles two reads. */
		memmove(buf, buf + count * TUPLE_RECORD_LEN,
			have - count * TUPLE_RECORD_LEN);
		have -= count * TUPLE_RECORD_LEN;
	}
}
