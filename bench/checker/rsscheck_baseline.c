/* Baseline for the rsscheck benchmark: the same rules built the
 * straightforward way, one 25-byte fread per record and the bit-by-bit
 * 96-step hash, one thread per queue. Its output matches rsscheck's on
 * readable logs. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* Each thread handles one queue: it opens dump_log_<q> in the working directory, hashes every
   record's tuple and its reverse, and stops at the first record where the two differ or miss q.
   The threads share only stdout, guarded by print_lock. main joins them in queue order and ORs
   their returns into the exit status. */
#define QUEUES 16
#define KEY 0x6D5A6D5Au

static pthread_mutex_t print_lock = PTHREAD_MUTEX_INITIALIZER;

static uint32_t sw_hash(const uint32_t t[3], uint32_t key, uint32_t mask)
{
	uint32_t acc = 0;

	for (int w = 0; w < 3; w++) {
		for (int bit = 31; bit >= 0; bit--) {
			if ((t[w] >> bit) & 1u)
				acc ^= key;
			/* The rotation replays one 32-bit word as the whole Toeplitz key: after 32 steps it is
			   back at its start for the next t[w]. */
			key = (key << 1) | (key >> 31);
		}
	}
	return acc & mask;
}

static void data_atoi(const char *text, uint32_t t[3])
{
	for (int i = 0; i < 24; i++) {
		int32_t v = (int8_t)text[i];

		/* Needs t zeroed by the caller. For "0000001f", 'f' is 0x66 - 0x57 = 15, so the word ends
		   as 1 * 16 + 15 = 31. */
		t[i / 8] = t[i / 8] * 16u + (uint32_t)(v <= 0x60 ? v - 0x30 : v - 0x57);
	}
}

static void *pthread_process(void *arg)
{
	int q = (int)(intptr_t)arg;
	/* "dump_log_15" and its terminator fill name exactly. */
	char name[12], rec[25];
	uint32_t t[3], r[3];
	int32_t t_res = 0, r_res = 0;
	int fail = 0;
	FILE *f;

	snprintf(name, sizeof(name), "dump_log_%d", q);
	f = fopen(name, "r");
	if (f == NULL) {
		fail = 1;
	} else {
		while (fread(rec, sizeof(rec), 1, f) == 1) {
			memset(t, 0, sizeof(t));
			memset(r, 0, sizeof(r));
			data_atoi(rec, t);
			r[0] = t[1];
			r[1] = t[0];
			/* Swaps the two 16-bit ports. KEY repeats every 16 bits, so the swap leaves the hash
			   unchanged. */
			r[2] = (t[2] << 16) | (t[2] >> 16);
			t_res = (int32_t)sw_hash(t, KEY, 15);
			r_res = (int32_t)sw_hash(r, KEY, 15);
			if (t_res != r_res || t_res != q) {
				fail = 2;
				break;
			}
		}
		if (ferror(f))
			fail = 1;
		fclose(f);
	}
	pthread_mutex_lock(&print_lock);
	printf("queue %2d's test result %s!\n", q, fail ? "fail" : "success");
	/* Only fail 2 guarantees that t and r were filled; after a failed open they are uninitialised. */
	if (fail == 2) {
		printf("info: (t_res = %2d,r_res = %2d)\n", t_res, r_res);
		printf("t[3] = %08x %08x %08x\nr[3] = %08x %08x %08x\n",
		       t[0], t[1], t[2], r[0], r[1], r[2]);
	}
	pthread_mutex_unlock(&print_lock);
	return (void *)(intptr_t)(fail != 0);
}

int main(void)
{
	pthread_t threads[QUEUES];
	int verdict = 0;

	for (int q = 0; q < QUEUES; q++)
		if (pthread_create(&threads[q], NULL, pthread_process, (void *)(intptr_t)q) != 0)
			return 2;
	for (int q = 0; q < QUEUES; q++) {
		void *ret;

		if (pthread_join(threads[q], &ret) != 0)
			return 2;
		verdict |= (int)(intptr_t)ret;
	}
	puts(verdict ? "[Overall] test fail!" : "[Overall] test success!");
	return verdict;
}
