/* rxfan: the constants shared by the files of the traffic application that
 * drives the RSS accelerator card on ethdev port 0. Each file's globals and
 * calls are in the header named after it. */
#ifndef RXFAN_H
#define RXFAN_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "contract/card.h"

#define RXFAN_MAX_PORTS 256
#define RXFAN_MAX_LCORES 128
#define RXFAN_MAX_RX_PORTS_PER_LCORE 16
/* The port mask has one bit per port; higher port ids are never enabled. */
#define RXFAN_MASK_PORTS 32

#define RXFAN_NB_RX_QUEUES CONTRACT_NB_QUEUES
#define RXFAN_NB_TX_QUEUES 1
#define RXFAN_BURST_SIZE 32
#define RXFAN_NB_TX_PKTS 1024
#define RXFAN_STATS_LCORE 16
#define RXFAN_PORT 0
#define RXFAN_TX_QUEUE 0

/* Once the quit flag is set, a transmit pass ends early only when the
 * driver has accepted no frame for this long. A driver refuses a burst
 * whenever its ring is momentarily full, so a single refusal says nothing;
 * a card that has stopped taking frames would hold the role in the pass for
 * ever. */
#define RXFAN_TX_STALL_US 10000

#define RXFAN_NB_MBUF 262144
#define RXFAN_MBUF_CACHE 256
#define RXFAN_MBUF_DATA_ROOM 2176

#define RXFAN_FRAME_LEN 1450
#define RXFAN_PAYLOAD_DRAWN_OFF 64

#define RXFAN_MAX_TIMER_PERIOD 86400 /* seconds, exclusive */

#define RXFAN_NB_SAVE 16

#define RXFAN_MAX_FLOWS 512

/* --sizes: the most lengths a list gives. */
#define RXFAN_MAX_SIZES 16

/* The default of --capture-max, the stand-in's own default cap: 25 MB a
 * queue. */
#define RXFAN_CAPTURE_MAX_DEFAULT 1000000

/* The defaults rxfan programs into the card's register block
 * (contract/card.h): addresses and ports, the symmetric key word. */
#define RXFAN_HASH_LEN_BITS CONTRACT_HASH_LEN_PORTS
#define RXFAN_KEY_WORD CONTRACT_SYMMETRIC_KEY_WORD

#endif
