"""What the card stand-in says in DPDK's log (the run's rxfan.log) that the
verdict needs: the room of its c2h rings and the dump-log cap at attach, and
the line side's frames at exit. A run from a real card has none of these
lines; then rxfan's own ring size stands, the logs have no cap and no frame
came from the line side."""

import re
from dataclasses import dataclass
from typing import Optional

from . import RigError
from .facts import DEFAULT_RING_ROOM
from .files import read_bounded

ATTACH = re.compile(r"cardsim: attached to port \d+: c2h rings of (\d+), "
                    r"dump logs (.*?) \(cap (\d+)\)")
FAULT = re.compile(r"cardsim: attached to port .*\bfault (none|[a-z][a-z0-9-]*(?::\d+)?)")
LINE_FLOWS = re.compile(r"cardsim: attached to port .*, flows (\d+) \(seed (\d+),")
# The stand-in names its link only when CARDSIM_GBPS sets it.
LINK = re.compile(r"cardsim: attached to port .*, link (\d+) Gb/s\b")
# The stand-in names its RSS engine only when it is not its model.
ENGINE = re.compile(r"cardsim: attached to port .*, engine ([a-z]+)\b")
LINE_SIDE = re.compile(r"cardsim: line side: (\d+) frames injected; (\d+) of them by the last "
                       r"read of the c2h error counter, (\d+) by the last read of the c2h "
                       r"packet counter")


@dataclass
class CardLog:
    ring_room: int = DEFAULT_RING_ROOM
    ring_room_from: str = "rxfan's 1024 receive descriptors"
    dump_cap: Optional[int] = None       # None: no cap known (a real card's logs)
    fault: Optional[str] = None
    engine: Optional[str] = None         # "model" or "rtl"; None: no attach line
    injected: int = 0                    # frames the line side put to the card
    line_low: int = 0                    # A: its share by the c2h error read
    line_high: int = 0                   # B: its share by the c2h packet read
    line_flows: int = 0                  # the line side's flows and their seed
    line_seed: int = 0
    stand_in: bool = False               # the card stand-in's lines were there
    link_gbps: Optional[int] = None      # the link it names; None: its default


def parse_card_log(text):
    log = CardLog()
    for line in text.splitlines():
        m = ATTACH.search(line)
        if m:
            log.ring_room = int(m.group(1))
            log.ring_room_from = "the card's attach line"
            log.dump_cap = 0 if m.group(2) == "off" else int(m.group(3))
            log.stand_in = True
        m = LINE_FLOWS.search(line)
        if m:
            log.line_flows, log.line_seed = int(m.group(1)), int(m.group(2))
        m = FAULT.search(line)
        if m:
            log.fault = m.group(1)
            m = ENGINE.search(line)
            log.engine = m.group(1) if m else "model"
        m = LINK.search(line)
        if m:
            log.link_gbps = int(m.group(1))
        m = LINE_SIDE.search(line)
        if m:
            log.injected, log.line_low, log.line_high = (int(g) for g in m.groups())
    # The c2h error counter is read before the c2h packet counter, and
    # both reads count frames the line side injected.
    if not log.line_low <= log.line_high <= log.injected:
        raise RigError(f"the card's line-side line cannot be: {log.line_low} frames by the "
                       f"c2h error read, {log.line_high} by the later c2h packet read, "
                       f"{log.injected} injected; the run is not judged")
    return log


def read_card_log(path):
    try:
        text = read_bounded(path)
    except FileNotFoundError:
        return CardLog()
    except OSError as e:
        raise RigError(f"cannot read {path}: {e}") from None
    try:
        return parse_card_log(text.decode("utf-8", errors="replace"))
    except RigError as e:
        raise RigError(f"{path}: {e}") from None
