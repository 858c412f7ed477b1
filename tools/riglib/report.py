"""Reading rxfan's report.json: what the host counted, what the card counted
at close-down, and the flows it sent. A report that is missing or not in
rxfan's shape is refused with the field that is wrong."""

import json
from dataclasses import dataclass

from . import RigError
from .facts import COUNTER_WRAP, QUEUES

HEX_WORD = set("0123456789abcdef")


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


def _whole(value, where, limit=None):
    # JSON's true and false are ints to Python; neither is a count.
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise RigError(f"{where} is {json.dumps(value)}, not a whole number")
    if limit is not None and value >= limit:
        raise RigError(f"{where} is {value}, above a 32-bit counter")
    return value


def _field(obj, key, where):
    if not isinstance(obj, dict) or key not in obj:
        raise RigError(f"{where}{key} is missing")
    return obj[key]


def _flow(entry, where):
    words = _field(entry, "tuple", where)
    if (not isinstance(words, list) or len(words) != 3 or
            not all(isinstance(w, str) and len(w) == 8 and set(w) <= HEX_WORD
                    for w in words)):
        raise RigError(f"{where}tuple is {json.dumps(words)}, "
                       "not three 8-digit lowercase hexadecimal words")
    queue = _whole(_field(entry, "queue", where), where + "queue")
    if queue >= QUEUES:
        raise RigError(f"{where}queue is {queue}, not a queue (0 to {QUEUES - 1})")
    return tuple(words), queue


def parse_report(text, name="report.json"):
    try:
        doc = json.loads(text)
    except ValueError as e:
        raise RigError(f"{name} is not JSON: {e}") from None
    if _field(doc, "rxfan_report", name + ": ") != 1:
        raise RigError(f"{name}: rxfan_report is {json.dumps(doc['rxfan_report'])}, not 1")
    where = name + ": "
    sw = _field(doc, "software", where)
    card = _field(doc, "card", where)
    settings = _field(doc, "settings", where)
    received = _field(sw, "received", where + "software.")
    if not isinstance(received, list) or len(received) != QUEUES:
        raise RigError(f"{where}software.received is not a list of {QUEUES} numbers")
    flows = _field(doc, "flows", where)
    if not isinstance(flows, list) or not flows:
        raise RigError(f"{where}flows is not a list of flows")
    seconds = _field(doc, "seconds", where)
    if isinstance(seconds, bool) or not isinstance(seconds, (int, float)) or seconds < 0:
        raise RigError(f"{where}seconds is {json.dumps(seconds)}, not a duration")
    return Report(
        sent=_whole(_field(sw, "sent", where + "software."), where + "software.sent"),
        received=[_whole(n, f"{where}software.received[{q}]") for q, n in enumerate(received)],
        dropped=_whole(_field(sw, "dropped", where + "software."), where + "software.dropped"),
        **{k: _whole(_field(card, k, where + "card."), f"{where}card.{k}", COUNTER_WRAP)
           for k in ("h2c_packet", "h2c_error", "c2h_packet", "c2h_error")},
        flows=[_flow(f, f"{where}flows[{i}].") for i, f in enumerate(flows)],
        period_s=_whole(_field(settings, "period_s", where + "settings."),
                        where + "settings.period_s"),
        seconds=float(seconds),
    )


def load_report(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        raise RigError(f"no report: {path} does not exist (did rxfan run with --report?)") from None
    except (OSError, UnicodeDecodeError) as e:
        raise RigError(f"cannot read {path}: {e}") from None
    return parse_report(text, str(path))
