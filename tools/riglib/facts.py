"""Fixed facts of the card and of rxfan that the verdict rests on."""

QUEUES = 16
COUNTER_WRAP = 1 << 32          # the card's counters are 32-bit registers
RECORD = 25                     # dump-log record: 24 hexadecimal digits, line feed
RECORD_DIGITS = b"0123456789abcdef"
DEFAULT_RING_ROOM = 1024        # rxfan's receive descriptors per queue
CHECKS = ("routing", "delivery", "host-to-card", "card-to-host", "dump logs")
FAULTS = {
    # name: what its argument is (None: takes none)
    "misroute": "N",
    "stall": None,
    "default-key": None,
    "addr-only": None,
    "dead-queue": "Q",
    "drop": "N",
    "dup": "N",
    "stuck-counter": None,
    "flip": "N",
}
