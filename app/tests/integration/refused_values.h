/* The values each of rxfan's options refuses, kept with the tests rather
 * than in the option table. */
#ifndef RXFAN_REFUSED_VALUES_H
#define RXFAN_REFUSED_VALUES_H

#include <string>
#include <vector>

/* The option's refused values, by its name in the table ("p", "flows");
 * empty for an option the table does not know or that takes no value. */
std::vector<std::string> refused_values(const std::string &option);

#endif
