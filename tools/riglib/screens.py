"""rxfan's statistics screens, read from its standard output: each begins
with the clear sequence and ends with a rule of 52 '='. Only whole screens
count; one that is still being written is left for the next read."""

import re
from dataclasses import dataclass, field

from .facts import QUEUES
from .files import read_bounded

CLEAR = b"\x1b[2J\x1b[1;1H"
RULE = b"\n" + b"=" * 52 + b"\n"
NUMBER = re.compile(rb"^(.*?): *(\d+)$", re.M)
NAMES = {
    b"Total packets sent": "sent",
    b"Total packets received": "received",
    b"Hardware h2c packet": "h2c_packet",
    b"Hardware h2c error": "h2c_error",
    b"Hardware c2h packet": "c2h_packet",
    b"Hardware c2h error": "c2h_error",
}
QUEUE_LINE = re.compile(rb"Packets received \(queue +(\d+)\)")


@dataclass
class Screen:
    sent: int = 0
    received: int = 0
    h2c_packet: int = 0
    h2c_error: int = 0
    c2h_packet: int = 0
    c2h_error: int = 0
    per_queue: list = field(default_factory=lambda: [0] * QUEUES)
    text: str = ""

    @property
    def body(self):
        """The screen as it reads once drawn: its text after the clear sequence."""
        return self.text[len(CLEAR):]


def parse_screen(body):
    s = Screen(text=(CLEAR + body).decode("ascii", "replace"))
    for m in NUMBER.finditer(body):
        name, value = m.group(1).strip(), int(m.group(2))
        if name in NAMES:
            setattr(s, NAMES[name], value)
        q = QUEUE_LINE.fullmatch(name)
        if q and int(q.group(1)) < QUEUES:
            s.per_queue[int(q.group(1))] = value
    return s


def parse_screens(data):
    """All whole screens in data, in order."""
    screens = []
    at = data.find(CLEAR)
    while at >= 0:
        start = at + len(CLEAR)
        end = data.find(RULE, start)
        if end < 0:
            break
        nxt = data.find(CLEAR, start)
        if 0 <= nxt < end:       # a screen cut short by another: skip it
            at = nxt
            continue
        screens.append(parse_screen(data[start:end + len(RULE)]))
        at = data.find(CLEAR, end)
    return screens


def read_screens(path):
    try:
        return parse_screens(read_bounded(path))
    except FileNotFoundError:
        return []
