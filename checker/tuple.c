/* The reverse tuple: the same flow seen from its other end. */
#include "tuple.h"

void reverse_tuple(const uint32_t t[TUPLE_WORDS], uint32_t r[TUPLE_WORDS])
{
	r[0] = t[1];
	r[1] = t[0];
	r[2] = (t[2] << 16) | (t[2] >> 16);
}
