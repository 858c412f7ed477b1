/* The card as rxfan and the stand-in both see it: its queue count, its
 * register block on the user BAR, and the 19 writes that program the RSS
 * block at start-up. Plain C, so that any part can include it. */
#ifndef CONTRACT_CARD_H
#define CONTRACT_CARD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The card-to-host queues its RSS spreads over. */
#define CONTRACT_NB_QUEUES 16

/* The register block: four read-only counters, the control word whose
 * pulse clears them, the hash length, the four key words, two fixed words
 * and ten zero words. Offsets in bytes on the user BAR. */
#define CONTRACT_REG_H2C_PACKET 0x100
#define CONTRACT_REG_H2C_ERROR 0x104
#define CONTRACT_REG_C2H_PACKET 0x108
#define CONTRACT_REG_C2H_ERROR 0x10C
#define CONTRACT_REG_CONTROL 0x110
#define CONTRACT_REG_HASH_LEN 0x114
#define CONTRACT_REG_KEY 0x118
#define CONTRACT_REG_FIXED 0x128
#define CONTRACT_REG_ZERO 0x130
#define CONTRACT_REG_BLOCK_END 0x158
#define CONTRACT_NB_ZERO_REGS 10
/* The counters are 32-bit registers: they wrap at 2^32. */
#define CONTRACT_COUNTER_BITS 32

/* What the two fixed words hold. */
#define CONTRACT_FIXED_WORD_0 0x99968058u
#define CONTRACT_FIXED_WORD_1 0x24ECDAABu

/* The hash lengths the hash-length register knows: addresses and ports,
 * or addresses alone. */
#define CONTRACT_HASH_LEN_PORTS 96
#define CONTRACT_HASH_LEN_ADDRS 64

#define CONTRACT_KEY_WORDS 4
/* The 16-bit pattern 0x6D5A twice: the symmetric key word, four times
 * over the key a card is programmed with by default. */
#define CONTRACT_SYMMETRIC_KEY_WORD 0x6D5A6D5Au

#define CONTRACT_NB_PROGRAM_WRITES 19

struct contract_reg_write {
	uint32_t offset;
	uint32_t value;
};

/* The start-up programming in the order it is written: the pulse on
 * control (1 then 0), the hash length, key words 0 to 3, the two fixed
 * words, the ten zero words. */
void contract_program_writes(const uint32_t key[CONTRACT_KEY_WORDS], uint32_t hash_len_bits,
			     struct contract_reg_write out[CONTRACT_NB_PROGRAM_WRITES]);

#ifdef __cplusplus
}
#endif

#endif
