/* Filling in a contract_file_fault, for the new-file and lock calls. */
#ifndef CONTRACT_FILE_FAULT_H
#define CONTRACT_FILE_FAULT_H

#include <errno.h>

#include "contract/new_file.h"

/* Records the step and returns what the call returns for it: -EEXIST for a
 * name the program refuses or lost to another, else the negative errno. */
static inline int file_fault(struct contract_file_fault *why, enum contract_file_step step,
			     int err, const char *kind)
{
	why->step = step;
	why->err = err;
	why->kind = kind;
	return step == CONTRACT_FILE_REFUSED || step == CONTRACT_FILE_RACED ? -EEXIST : -err;
}

#endif
