/* A flow tuple as the card hashes it and the dump logs record it: three
 * words (first address, second address, port pair with the first port in
 * the upper half), the reverse tuple of the flow's other direction, and the
 * queues the hash selects among. */
#ifndef RSSCHECK_TUPLE_H
#define RSSCHECK_TUPLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TUPLE_WORDS 3
#define TUPLE_BYTES (TUPLE_WORDS * 4)

#define RSS_QUEUE_COUNT 16
#define RSS_QUEUE_MASK (RSS_QUEUE_COUNT - 1)

/* r = the tuple with the addresses swapped and the port halves exchanged. */
void reverse_tuple(const uint32_t t[TUPLE_WORDS], uint32_t r[TUPLE_WORDS]);

#ifdef __cplusplus
}
#endif

#endif
