/* The per-lcore roles: their launch and the time they ran, and the receive
 * and transmit loops (roles.cpp). */
#ifndef RXFAN_ROLES_H
#define RXFAN_ROLES_H


int run_lcore_roles(void);
int rxfan_launch_one_lcore(void *arg);
void rxfan_main_loop(void);
void rx_loop(unsigned int lcore_id);
void tx_loop(void);
/* From the launch to the moment the quit flag was first seen; when no role
 * saw it, to the end of the last. */
double rxfan_roles_seconds(void);

#endif
