/* The card driver's own declarations of the three register calls, compiled
 * against qdma_regs.h's. rxfan is built from qdma_regs.h alone and the
 * driver from its own headers; a call that differs in a parameter or result
 * type would link all the same and pass the wrong values at run time. C
 * lets a function be declared twice only with compatible types, so here the
 * difference fails the build ("conflicting types"). */
#define ALLOW_EXPERIMENTAL_API
#define ALLOW_INTERNAL_API
#include "qdma_driver_headers.h"

/* Each call must be declared by the driver's headers before ours, or there
 * is nothing to check it against: an undeclared name here means that
 * QDMA_DRIVER_HEADER does not name the header that declares it. */
typedef __typeof__(rte_pmd_qdma_get_bar_details) driver_get_bar_details;
typedef __typeof__(qdma_pci_write_reg) driver_write_reg;
typedef __typeof__(qdma_pci_read_reg) driver_read_reg;

#include "qdma_regs.h"
