"""Reading rxfan's report.json: what the host counted, what the card counted
at close-down, and the flows it sent. The report is read strictly, against
one table of its fields (SCHEMA): a report that is missing, not JSON, or not
in rxfan's shape is refused with the field that is wrong, and so is one
whose flows do not sit on the queues their tuples select under its key.

A field that the table does not name is a newer rxfan's and is left alone,
so that an older rig still judges a newer rxfan's runs; but nothing in the
report may nest deeper than the table's deepest field."""

import json
import math
import re
from dataclasses import dataclass
from typing import Optional

from . import RigError
from .facts import COUNTER_WRAP, DEFAULT_HASH_LEN, DEFAULT_KEY, FRAME_SHAPES, QUEUES, U64
from .files import read_bounded
from .toeplitz import key_value, queue_of, reverse

HEX_WORD = re.compile(r"[0-9a-f]{8}")


@dataclass
class Report:
    sent: int
    received: list
    dropped: int
    h2c_packet: int
    h2c_error: int
    c2h_packet: int
    c2h_error: int
    flows: list          # [(tuple of three words, queue)]
    period_s: int
    seconds: float
    key: tuple = DEFAULT_KEY
    hash_len: int = DEFAULT_HASH_LEN
    # Each flow's reverse queue, in the order of flows; None: each the
    # flow's own queue, as under the default key.
    reverse_queues: Optional[list] = None
    nb_rxd: Optional[int] = None       # port.nb_rxd: receive descriptors per queue
    drain: Optional[dict] = None       # {"seconds", "settled"}; None: no drain
    capture_dir: Optional[str] = None  # settings.capture: where rxfan wrote its logs
    capture_max: Optional[int] = None
    capture: Optional[dict] = None     # counts per queue of rxfan's logs
    verify: Optional[dict] = None      # rxfan's check of every frame it received
    link_speed_mbps: Optional[int] = None   # port.link_speed_mbps: None, link down or unknown
    # rxfan --idle, --window and --rate (None: a report older than them, or
    # open loop, or no pacing): {"mode", "asleep_seconds"}; {"size",
    # "full_waits", "stalls", "given_up", "unaccounted"}; {"asked_pps",
    # "offered_pps"}.
    idle: Optional[dict] = None
    window: Optional[dict] = None
    rate: Optional[dict] = None
    # port.socket, the packet pool's NUMA socket, and lcores, each lcore's
    # role and CPUs (None: a report older than them).
    socket: Optional[int] = None
    lcores: Optional[list] = None
    # rxfan --frames and --sizes: {"mean_len", "sent": by shape,
    # "sent_without_tuple"}; None: a report older than them, which sent the
    # TCP frame alone.
    frames: Optional[dict] = None
    # rxfan --rekey: {"due_s", "key_before", "key_after", "switch_s",
    # "switch_tsc", "sent_at_switch", "in_flight_bound",
    # "in_flight_old_key"}, switch_s null when traffic ended first; None:
    # no --rekey.
    rekey: Optional[dict] = None

    @property
    def sent_without_tuple(self):
        """Frames sent that carry no tuple the card hashes: a correct
        card counts each as an h2c error."""
        return self.frames["sent_without_tuple"] if self.frames else 0

    @property
    def closed_loop(self):
        """The sender kept no more frames in flight than one c2h ring
        holds: no ring could fill, however slow the host."""
        return (self.window is not None and self.nb_rxd is not None and
                0 < self.window["size"] <= self.nb_rxd)


SHOWN = 60    # characters of a refused value shown in its line


def _refuse(where, value, why):
    shown = json.dumps(value)
    if len(shown) > SHOWN:
        shown = shown[:SHOWN - 3] + "..."
    return RigError(f"{where} is {shown}, {why}")


class Kind:
    """One kind of field: check() returns the value or raises RigError with
    the field's place; depth counts the arrays and objects it may hold."""
    depth = 0


class Whole(Kind):
    def __init__(self, end=U64 + 1, above="above a 64-bit count", lo=0):
        self.end, self.above, self.lo = end, above, lo

    def check(self, value, where):
        # JSON's true and false are ints to Python, and 5.0 is a float:
        # neither is a count.
        if type(value) is not int or value < self.lo:
            raise _refuse(where, value, "not a whole number")
        if value >= self.end:
            raise _refuse(where, value, self.above)
        return value


class OneOf(Kind):
    def __init__(self, *values):
        self.values = values

    def check(self, value, where):
        if type(value) is not int or value not in self.values:
            raise _refuse(where, value, "not " + " or ".join(map(str, self.values)))
        return value


class Duration(Kind):
    def check(self, value, where):
        if type(value) not in (int, float) or not 0 <= value < math.inf:
            raise _refuse(where, value, "not a duration")
        return float(value)


class Scalar(Kind):
    def __init__(self, types, what):
        self.types, self.what = types, what

    def check(self, value, where):
        if type(value) not in self.types:
            raise _refuse(where, value, f"not {self.what}")
        return value


class Words(Kind):
    """n 32-bit words as 8-digit lowercase hexadecimal strings."""
    depth = 1
    NAMES = {3: "three", 4: "four"}

    def __init__(self, n):
        self.n = n

    def check(self, value, where):
        if (type(value) is not list or len(value) != self.n or
                not all(type(w) is str and HEX_WORD.fullmatch(w) for w in value)):
            raise _refuse(where, value, f"not {self.NAMES[self.n]} 8-digit lowercase "
                                        "hexadecimal words")
        return tuple(int(w, 16) for w in value)


class Word(Kind):
    """One 32-bit word as an 8-digit lowercase hexadecimal string."""

    def check(self, value, where):
        if type(value) is not str or not HEX_WORD.fullmatch(value):
            raise _refuse(where, value, "not an 8-digit lowercase hexadecimal word")
        return int(value, 16)


class Array(Kind):
    def __init__(self, item, what, length=None):
        self.item, self.what, self.length = item, what, length
        self.depth = 1 + item.depth

    def check(self, value, where):
        if type(value) is not list or not value or \
                (self.length is not None and len(value) != self.length):
            raise RigError(f"{where} is not {self.what}")
        return [self.item.check(v, f"{where}[{i}]") for i, v in enumerate(value)]


class Nullable(Kind):
    def __init__(self, kind):
        self.kind = kind
        self.depth = kind.depth

    def check(self, value, where):
        return None if value is None else self.kind.check(value, where)


REQUIRED, ADDED = True, False    # in every report, or only in a newer rxfan's


class Obj(Kind):
    """An object of named fields: (name, kind, REQUIRED or ADDED) rows.
    A field ADDED to a later rxfan may be missing from an older one's."""

    def __init__(self, *rows):
        self.rows = rows
        self.depth = 1 + max(kind.depth for _, kind, _ in rows)

    def check(self, value, where):
        inside = f"{where}." if where else ""
        if type(value) is not dict and not where:
            # Not rxfan's report at all: its first field is the one missing.
            raise RigError(f"{self.rows[0][0]} is missing")
        if type(value) is not dict:
            raise _refuse(where, value, "not an object")
        out = {}
        for name, kind, required in self.rows:
            if name in value:
                out[name] = kind.check(value[name], inside + name)
            elif required:
                raise RigError(f"{inside}{name} is missing")
        return out


COUNT = Whole()
QUEUE = Whole(QUEUES, f"not a queue (0 to {QUEUES - 1})")
TEXT = Scalar((str,), "a string")
FLAG = Scalar((bool,), "true or false")
WORD = Word()
PER_QUEUE = Array(COUNT, f"a list of {QUEUES} numbers", QUEUES)


class Choice(Kind):
    """One of a few strings."""

    def __init__(self, *values):
        self.values = values

    def check(self, value, where):
        if type(value) is not str or value not in self.values:
            raise _refuse(where, value, "not " + " or ".join(map(json.dumps, self.values)))
        return value


class Either(Kind):
    """A value of the first kind, or else of the second."""

    def __init__(self, first, second):
        self.first, self.second = first, second
        self.depth = max(first.depth, second.depth)

    def check(self, value, where):
        try:
            return self.first.check(value, where)
        except RigError:
            return self.second.check(value, where)


class Entries(Kind):
    """One entry per queue, each null or of its kind."""

    def __init__(self, kind):
        self.kind = Nullable(kind)
        self.depth = 1 + kind.depth

    def check(self, value, where):
        if type(value) is not list or len(value) != QUEUES:
            raise RigError(f"{where} is not a list of {QUEUES} entries")
        return [self.kind.check(v, f"{where}[{i}]") for i, v in enumerate(value)]


def by_shape(kind):
    """An object with a field of kind per frame shape."""
    return Obj(*((name, kind, REQUIRED) for name in FRAME_SHAPES))


# rxfan --capture: what became of each queue's frames in its logs.
CAPTURE_COUNTS = ("written", "not_captured", "over_cap", "write_errors", "no_tuple")
# rxfan --verify: its check of every frame it took off each queue.
VERIFY_COUNTS = ("checked", "wrong_queue", "wrong_hash", "no_hash", "corrupt", "foreign",
                 "no_tuple")
# Frames sent that the card should have dropped (no tuple), delivered all
# the same: counted by an rxfan that sends such frames (--frames).
SHOULD_DROP = "should_have_been_dropped"
# A frame sent seen again before the send cycle could bring it back, or
# behind a later one of its flow direction on its queue; and the indices a
# queue passed over, which counted losses may explain (not a failure).
DUPLICATE, OUT_OF_ORDER, SKIPPED = "duplicate", "out_of_order", "skipped"
VERIFY_ADDED_COUNTS = (SHOULD_DROP, DUPLICATE, OUT_OF_ORDER, SKIPPED)
# rxfan --window: the closed loop's window and what became of it.
WINDOW_COUNTS = ("size", "full_waits", "stalls", "given_up", "unaccounted")
FIRST_FAILURE = Obj(
    ("kind", Choice("wrong_queue", "wrong_hash", "corrupt", SHOULD_DROP, DUPLICATE, OUT_OF_ORDER),
     REQUIRED),
    ("tuple", Words(3), REQUIRED),
    ("queue", QUEUE, REQUIRED),
    ("hash", WORD, REQUIRED),
    ("reverse_hash", WORD, REQUIRED),
    ("reported_hash", Nullable(WORD), REQUIRED),
    ("expected_queues", Array(QUEUE, "two queues", 2), REQUIRED),
    ("index", COUNT, ADDED),
    ("expected_index", COUNT, ADDED),
)

def flow_list(reverse_queue):
    """The test flows as the report lists them, and as rxfan --print-flows
    prints them (where each flow's reverse queue is REQUIRED)."""
    return Array(Obj(
        ("tuple", Words(3), REQUIRED),
        ("queue", QUEUE, REQUIRED),
        ("reverse_queue", QUEUE, reverse_queue),
    ), "a list of flows")


# The report as rxfan writes it (docs/rxfan.md): one row per field.
SCHEMA = Obj(
    ("rxfan_report", OneOf(1), REQUIRED),
    ("settings", Obj(
        ("portmask", Whole(COUNTER_WRAP, "above a 32-bit mask"), REQUIRED),
        ("period_s", COUNT, REQUIRED),
        ("flows", Whole(lo=1), REQUIRED),
        ("key", Words(4), ADDED),
        ("hash_len", OneOf(96, 64), ADDED),
        ("verify", FLAG, ADDED),
        ("capture", Nullable(TEXT), ADDED),
        ("capture_max", COUNT, ADDED),
        ("idle", Choice("poll", "sleep"), ADDED),
        ("window", Either(COUNT, Choice("auto")), ADDED),
        ("rate_pps", COUNT, ADDED),
    ), REQUIRED),
    ("seconds", Duration(), REQUIRED),
    ("software", Obj(
        ("sent", COUNT, REQUIRED),
        ("received", PER_QUEUE, REQUIRED),
        ("dropped", COUNT, REQUIRED),
    ), REQUIRED),
    ("card", Obj(*((name, Whole(COUNTER_WRAP, "above a 32-bit counter"), REQUIRED)
                   for name in ("h2c_packet", "h2c_error", "c2h_packet", "c2h_error"))),
     REQUIRED),
    ("flows", flow_list(ADDED), REQUIRED),
    ("port", Obj(
        ("nb_rxd", COUNT, REQUIRED),
        ("nb_txd", COUNT, REQUIRED),
        ("driver", TEXT, REQUIRED),
        ("device", TEXT, REQUIRED),
        ("link_speed_mbps", Nullable(COUNT), REQUIRED),
        ("socket", Nullable(COUNT), ADDED),
    ), ADDED),
    ("lcores", Array(Obj(
        ("lcore", COUNT, REQUIRED),
        ("role", Choice("receive", "statistics", "transmit", "none"), REQUIRED),
        ("cpus", Array(COUNT, "a list of CPUs"), REQUIRED),
    ), "a list of lcores"), ADDED),
    ("drain", Nullable(Obj(
        ("seconds", Duration(), REQUIRED),
        ("settled", FLAG, REQUIRED),
    )), ADDED),
    ("capture", Nullable(Obj(*((name, PER_QUEUE, REQUIRED) for name in CAPTURE_COUNTS))),
     ADDED),
    ("verify", Nullable(Obj(*((name, PER_QUEUE, REQUIRED) for name in VERIFY_COUNTS),
                            *((name, PER_QUEUE, ADDED) for name in VERIFY_ADDED_COUNTS),
                            ("first_failures", Entries(FIRST_FAILURE), REQUIRED),
                            ("shapes", by_shape(Obj(*((name, COUNT, REQUIRED) for name in
                                                      VERIFY_COUNTS + VERIFY_ADDED_COUNTS))),
                             ADDED))), ADDED),
    ("frames", Obj(
        ("mean_len", Duration(), REQUIRED),
        ("sent", by_shape(COUNT), REQUIRED),
        ("sent_without_tuple", COUNT, REQUIRED),
    ), ADDED),
    ("idle", Obj(
        ("mode", Choice("poll", "sleep"), REQUIRED),
        ("asleep_seconds", Array(Duration(), f"a list of {QUEUES} durations", QUEUES), REQUIRED),
    ), ADDED),
    ("window", Nullable(Obj(*((name, COUNT, REQUIRED) for name in WINDOW_COUNTS))), ADDED),
    ("rate", Nullable(Obj(
        ("asked_pps", COUNT, REQUIRED),
        ("offered_pps", Duration(), REQUIRED),
    )), ADDED),
    ("rekey", Obj(
        ("due_s", Duration(), REQUIRED),
        ("key_before", Words(4), REQUIRED),
        ("key_after", Words(4), REQUIRED),
        ("switch_s", Nullable(Duration()), REQUIRED),
        ("switch_tsc", Nullable(COUNT), REQUIRED),
        ("sent_at_switch", Nullable(COUNT), REQUIRED),
        ("in_flight_bound", Nullable(COUNT), REQUIRED),
        ("in_flight_old_key", COUNT, REQUIRED),
    ), ADDED),
)

STRING = re.compile(r'"[^"\\]*(?:\\.[^"\\]*)*"', re.S)
BRACKETS = {ord(c): None for c in map(chr, range(128)) if c not in "[]{}"}


def _too_deep(text, limit):
    """True when the text's arrays and objects nest deeper than limit; a
    look at the brackets outside strings, before any parser recurses."""
    depth = 0
    for c in STRING.sub("", text).translate(BRACKETS):
        depth += 1 if c in "[{" else -1
        if depth > limit:
            return True
    return False


def _object(pairs):
    out = dict(pairs)
    if len(out) != len(pairs):
        seen = set()
        twice = next(k for k, _ in pairs if k in seen or seen.add(k))
        raise RigError(f"the key {json.dumps(twice)} appears twice in one object")
    return out


def _constant(name):
    raise RigError(f"{name} is not a number")


def _float(text):
    value = float(text)
    if not math.isfinite(value):
        raise RigError(f"{text} is not a finite number")
    return value


def _load(text):
    if _too_deep(text, SCHEMA.depth):
        raise RigError(f"arrays and objects nest more than {SCHEMA.depth} deep, "
                       "deeper than any field of rxfan's report")
    try:
        return json.loads(text, object_pairs_hook=_object, parse_constant=_constant,
                          parse_float=_float)
    except RecursionError:
        raise RigError("arrays and objects nest too deep to be read") from None


def _check_flows(doc):
    """rxfan's flows sit on the queues their tuples select under its key,
    forward and reverse; a report where they do not was not written by a
    sound rxfan, and its delivery check would rest on wrong queues."""
    settings = doc["settings"]
    key = key_value(settings.get("key", DEFAULT_KEY))
    bits = settings.get("hash_len", DEFAULT_HASH_LEN)
    flows = doc["flows"]
    if settings["flows"] != len(flows):
        raise RigError(f"settings.flows is {settings['flows']}, but flows lists {len(flows)}")
    for i, f in enumerate(flows):
        for field, words in (("queue", f["tuple"]), ("reverse_queue", reverse(f["tuple"]))):
            want = queue_of(words, key, bits)
            if field in f and f[field] != want:
                raise RigError(f"flows[{i}].{field} is {f[field]}, but its tuple selects "
                               f"queue {want} under the report's key and hash length {bits}")


def parse_report(text, name="report.json"):
    try:
        doc = SCHEMA.check(_load(text), "")
        _check_flows(doc)
    except ValueError as e:
        raise RigError(f"{name} is not JSON: {e}") from None
    except RigError as e:
        raise RigError(f"{name}: {e}") from None
    sw, card, settings = doc["software"], doc["card"], doc["settings"]
    key = settings.get("key", DEFAULT_KEY)
    bits = settings.get("hash_len", DEFAULT_HASH_LEN)
    return Report(
        sent=sw["sent"], received=sw["received"], dropped=sw["dropped"],
        **{k: card[k] for k in ("h2c_packet", "h2c_error", "c2h_packet", "c2h_error")},
        flows=[(tuple(f"{w:08x}" for w in f["tuple"]), f["queue"]) for f in doc["flows"]],
        period_s=settings["period_s"], seconds=doc["seconds"],
        key=key, hash_len=bits,
        # An older rxfan's report lists no reverse queue: the rig's own hash
        # gives it.
        reverse_queues=[f.get("reverse_queue", queue_of(reverse(f["tuple"]),
                                                        key_value(key), bits))
                        for f in doc["flows"]],
        nb_rxd=doc["port"]["nb_rxd"] if "port" in doc else None,
        drain=doc.get("drain"),
        capture_dir=settings.get("capture"), capture_max=settings.get("capture_max"),
        capture=doc.get("capture"), verify=doc.get("verify"),
        link_speed_mbps=doc["port"]["link_speed_mbps"] if "port" in doc else None,
        idle=doc.get("idle"), window=doc.get("window"), rate=doc.get("rate"),
        socket=doc.get("port", {}).get("socket"), lcores=doc.get("lcores"),
        frames=doc.get("frames"), rekey=doc.get("rekey"),
    )


def direction_queues(report):
    """Each flow's two queues, (forward, reverse): a key that is not
    symmetric may send the two directions of a flow apart."""
    reverse_queues = report.reverse_queues or [q for _, q in report.flows]
    return [(q, r) for (_, q), r in zip(report.flows, reverse_queues)]


def load_report(path):
    try:
        text = read_bounded(path).decode("utf-8")
    except FileNotFoundError:
        raise RigError(f"no report: {path} does not exist (did rxfan run with --report?)") from None
    except (OSError, UnicodeDecodeError) as e:
        raise RigError(f"cannot read {path}: {e}") from None
    return parse_report(text, str(path))
