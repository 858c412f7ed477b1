"""Fixed facts of the card and of rxfan that the verdict rests on. The
card's own (its queues, its register counters, its dump-log record, its key
and hash lengths, its faults) are a copy of the card's contract and the
card stand-in's tables, and rxfan's (its key, test flow, ring room, frames
and option ranges) a copy of rxfan's defaults, which the rig needs without
a built tree (for its command line and --help); tools/tests/test_card_facts.py
holds the copy to them as the facts program, cardsim_facts, prints them."""

QUEUES = 16
COUNTER_WRAP = 1 << 32          # the card's counters are 32-bit registers
U32 = COUNTER_WRAP - 1
U64 = (1 << 64) - 1             # the host's counts are 64-bit counters
RECORD = 25                     # dump-log record: 24 hexadecimal digits, line feed
RECORD_DIGITS = b"0123456789abcdef"
DEFAULT_RING_ROOM = 1024        # rxfan's receive descriptors per queue
# rxfan's test flow (flow 0: 192.168.0.0:1000 to 192.168.0.1:80) and the
# key and hash length it programs unless told otherwise; the rig's runs
# use these.
TEST_FLOW = (0xC0A80000, 0xC0A80001, 0x03E80050)
DEFAULT_KEY = (0x6D5A6D5A,) * 4
DEFAULT_HASH_LEN = 96
# The card's key is four 32-bit words; it hashes addresses and ports (96
# bits) or addresses alone (64).
KEY_WORDS = 4
HASH_LENS = (96, 64)
MOST_FLOWS = 512                # rxfan's --flows
# The verdict's checks, in the order it gives them; "per frame" and "host
# logs" only for a run of rxfan with --verify and --capture.
CHECKS = ("routing", "per frame", "completeness", "only sent", "delivery", "host-to-card",
          "card-to-host", "host logs", "dump logs")
# The share of the frames the card delivered or dropped that it may count
# as c2h errors (dropped) before the run fails, in percent: in a run whose
# sender kept no more frames in flight than one c2h ring holds, no ring can
# fill however slow the host, and every c2h error is the card's; in any
# other run a host that falls behind fills rings too.
DEFAULT_C2H_ERROR_BUDGET = 5.0
CLOSED_LOOP_C2H_ERROR_BUDGET = 0.0

# How the rig has rxfan send and receive unless told otherwise: the sender
# keeps at most half a ring of frames in flight (rxfan's --window auto)
# and idle receive lcores sleep (--idle sleep), so that 18 lcores share
# two CPUs without a ring filling.
DEFAULT_WINDOW = "auto"
DEFAULT_IDLE = "sleep"
IDLE_MODES = ("poll", "sleep")
MOST_WINDOW = 1 << 20
MOST_RATE_PPS = 1_000_000_000

# The link the rig takes a card to have when its port reports no speed,
# and the frames on it: rxfan's 1450 bytes, with 8 bytes of preamble, 12 of
# inter-frame gap and 4 of CRC on the wire.
DEFAULT_LINK_GBPS = 100
FRAME_BYTES = 1450
WIRE_OVERHEAD_BYTES = 24

# rxfan's own logs, in the subdirectory of a rig run's directory that the
# rig makes and the judge reads.
HOST_LOGS = "host"

FAULTS = {
    # name: None when it takes no argument, else (its argument, lowest, highest),
    # in the stand-in's order; the stand-in's "none" is asked for by naming none
    "misroute": ("N", 1, U32),
    "stall": None,
    "default-key": None,
    "addr-only": None,
    "dead-queue": ("Q", 0, QUEUES - 1),
    "drop": ("N", 1, U32),
    "dup": ("N", 1, U32),
    "stuck-counter": None,
    "flip": ("N", 1, U32),
    "bad-hash": ("N", 1, U32),
    "no-hash": None,
    "one-way": None,
    "corrupt": ("N", 1, U32),
    "fixed-key": None,
    "key-order": None,
    "key-word0": None,
    "fixed-len": None,
    "lose": ("N", 1, U32),
    "vlan-blind": None,
    "ihl-fixed": None,
    "udp-blind": None,
    "frag-hashed": None,
    "short-drop": None,
    "stale": ("N", 1, U32),
    "reorder": ("N", 1, U32),
    "lose-counted": ("N", 1, U32),
    "key-latched": None,
}

# rxfan's --frames shapes, in its report's order, and --sizes: lengths from
# 64 to 9000 bytes, at most 16 of them, or imix.
FRAME_SHAPES = ("tcp", "udp", "vlan", "options", "fragment", "other")
FRAME_SIZES = (64, 9000)
MOST_SIZES = 16
