"""The tables of the suite's tests on the stand-in, one row a CTest test:
the cards the whole suite runs on with each case's checks that fail,
those it runs on through --eal, and the faulty RTL engines. CMake reads
the rows from this file's output at configure time (one line a row:
the table's kind and the row's id), so that a new row runs under CTest
as soon as it is written here."""

from riglib.suite import CASES

NAMES = [c.name for c in CASES]

# The suite on the stand-in, one suite per card. Each case's checks that
# fail (absent: the case passes); these faults act the same on every run,
# so the table is exact.
EVERY_CASE = dict.fromkeys(NAMES)
# A card that sends frames to other queues than their hashes select fails
# routing on rxfan's logs, rxfan's check of every frame, and the card's
# own logs.
MISROUTED = {"routing", "per frame", "dump logs"}
SUITE_TABLES = [
    ("correct", None, {}),
    # rekey's second key is four-word-key's.
    ("fixed-key", "fixed-key", {"symmetric-key": MISROUTED, "four-word-key": MISROUTED,
                                "rekey": MISROUTED}),
    ("key-order", "key-order", {"four-word-key": MISROUTED, "rekey": MISROUTED}),
    ("key-word0", "key-word0", {"four-word-key": MISROUTED, "rekey": MISROUTED}),
    ("fixed-len", "fixed-len", {"length-64": MISROUTED | {"delivery"}}),
    ("misroute-7", "misroute:7", {n: MISROUTED for n in EVERY_CASE}),
    # Under frame-mix the frames lost include some without a tuple, which
    # the card then does not count as h2c errors either.
    ("drop-100", "drop:100", {**{n: {"card-to-host"} for n in EVERY_CASE},
                              "frame-mix": {"card-to-host", "host-to-card"}}),
    # The key written before traffic takes; the one written during it not.
    ("key-latched", "key-latched", {"rekey": MISROUTED}),
]


# The suite through --eal, as the stand-in's rxfan plays a real card: its
# own logs kept away, so that a misrouted case fails on the host's view
# alone.
ON_THE_HOST = {"routing", "per frame"}
SUITE_EAL_TABLES = [
    ("correct", None, {}),
    ("fixed-key", "fixed-key", {"symmetric-key": ON_THE_HOST, "four-word-key": ON_THE_HOST,
                                "rekey": ON_THE_HOST}),
]


# Each faulty fixture fails every case of the suite: under every case's key
# its engine sends the flows to other queues than their hashes select, and
# where the flows are few or hashed on their addresses alone, leaves some
# selected queue with none. The engines and rxfan's flows are the same on
# every run, so the table is exact.
FAULTY_DESIGNS = [
    ("fault_key_reversed", {"length-64": {"delivery"}, "1-flow": {"delivery"}}),
    ("fault_tuple_byte_order", {"1-flow": {"delivery"}}),
]


# The kinds of rows, as CMake names their tests (rig_suite_<id>,
# rig_suite_eal_<id>, rig_suite_rtl_<id>).
KINDS = {"suite": SUITE_TABLES, "eal": SUITE_EAL_TABLES, "rtl": FAULTY_DESIGNS}


def rows():
    return [f"{kind} {row[0]}" for kind, table in KINDS.items() for row in table]


if __name__ == "__main__":
    print("\n".join(rows()))
