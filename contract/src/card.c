/* The 19 writes that program the card's RSS block, as one table. */
#include "contract/card.h"

/* Turns a key and a hash length into an ordered list of offset and value pairs, touching no
   register itself. */
_Static_assert(CONTRACT_REG_ZERO + 4 * CONTRACT_NB_ZERO_REGS == CONTRACT_REG_BLOCK_END,
	       "the zero words end the register block");
/* 3 + 4 + 2 + 10 = 19; n is not checked at run time, so a store added below must be counted here
   too. */
_Static_assert(3 + CONTRACT_KEY_WORDS + 2 + CONTRACT_NB_ZERO_REGS == CONTRACT_NB_PROGRAM_WRITES,
	       "the programming is the pulse, the length, the key, the fixed and the zero words");

void contract_program_writes(const uint32_t key[CONTRACT_KEY_WORDS], uint32_t hash_len_bits,
			     struct contract_reg_write out[CONTRACT_NB_PROGRAM_WRITES])
{
	unsigned n = 0;

	/* Both pulse writes share one offset, so merging entries by offset would lose the pulse. */
	out[n++] = (struct contract_reg_write){CONTRACT_REG_CONTROL, 1};
	out[n++] = (struct contract_reg_write){CONTRACT_REG_CONTROL, 0};
	out[n++] = (struct contract_reg_write){CONTRACT_REG_HASH_LEN, hash_len_bits};
	/* Key word 3 lands at 0x118 + 12 = 0x124, right below the fixed words. */
	for (unsigned w = 0; w < CONTRACT_KEY_WORDS; w++)
		out[n++] = (struct contract_reg_write){CONTRACT_REG_KEY + 4 * w, key[w]};
	out[n++] = (struct contract_reg_write){CONTRACT_REG_FIXED, CONTRACT_FIXED_WORD_0};
	out[n++] = (struct contract_reg_write){CONTRACT_REG_FIXED + 4, CONTRACT_FIXED_WORD_1};
	for (unsigned z = 0; z < CONTRACT_NB_ZERO_REGS; z++)
		out[n++] = (struct contract_reg_write){CONTRACT_REG_ZERO + 4 * z, 0};
}
