/* The table of rxfan's command-line options, which the parser, the usage
 * text and the tests of refused values all walk. A new option is one row
 * here plus the field of rxfan_config that it fills. */
#ifndef RXFAN_ARGS_H
#define RXFAN_ARGS_H

#include <stddef.h>
#include <stdint.h>

#include "config.h"
#include "rxfan.h"

struct rxfan_option {
	/* One letter: a short option (-p); longer: a long one (--flows). */
	const char *name = nullptr;
	/* The value's name in the usage text; NULL: the option takes none. */
	const char *form = nullptr;
	/* Stores the value that text gives into the row's field of cfg;
	 * returns 0, or -1 for a value the option refuses. */
	int (*parse)(const struct rxfan_option &row, const char *text,
		     struct rxfan_config &cfg) = nullptr;
	uint64_t min = 0, max = 0; /* the range of a number */
	/* The line printed before the usage text for a refused value. */
	const char *error = nullptr;
	/* The option without its value is refused with the error line too,
	 * rather than with getopt's diagnostic and the usage text alone. */
	bool missing_is_bad = false;
	/* The value is checked before the EAL starts too, so that a run that
	 * cannot send what it was asked to ends at once, with one line. */
	bool before_eal = false;
	/* The text of the option's usage line; NULL: the fixed part of the
	 * usage text describes the option. */
	const char *usage = nullptr;
};

extern const struct rxfan_option rxfan_options[];
extern const size_t rxfan_nb_options;

/* Before rte_eal_init: the values after "--" of the rows that check
 * early; a refused one prints "ERROR: VALUE" and exits with status 1. */
void rxfan_check_args_early(int argc, char **argv);

/* argv past the EAL's options: the application's; returns the words
 * consumed, or -1 after the error line and the usage text. */
int parse_app_args(int argc, char **argv);
void print_usage(const char *prgname);

#endif
