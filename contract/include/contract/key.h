/* The text forms of the card's key and hash length, as the command lines of
 * rxfan and the rig take them. */
#ifndef CONTRACT_KEY_H
#define CONTRACT_KEY_H

#include <stdint.h>

#include "contract/card.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The most hexadecimal digits of a key word, after its optional 0x. */
#define CONTRACT_KEY_WORD_DIGITS 8

/* W0,W1,W2,W3: exactly four words of 1 to 8 hexadecimal digits (either
 * case), each with or without a leading 0x, separated by single commas; no
 * blank, no sign, no empty word, nothing after the last. Fills key and
 * returns 0, or returns -EINVAL leaving it alone. */
int contract_key_parse(const char *text, uint32_t key[CONTRACT_KEY_WORDS]);

/* "96" or "64" exactly: no sign, blank or leading zero. Sets *bits and
 * returns 0, or returns -EINVAL leaving it alone. */
int contract_hash_len_parse(const char *text, uint32_t *bits);

#ifdef __cplusplus
}
#endif

#endif
