"""The card's, the engine's and rxfan's own messages of a run that bear on a
check: an RTL engine that broke its handshake, a driver's error, frames
lost to rxfan's or the card's logs, a drain that did not settle. Each is
found in rxfan.log (DPDK's log and rxfan's standard error) or in the report,
and given to the check it affects, in the words it was said in."""

import re

from . import RigError
from .files import read_bounded

MOST_KEPT = 20       # messages a check keeps; the rest are counted
LONGEST = 400        # characters of a message kept

# (pattern over a line of rxfan.log, the check it affects, whose message).
LOG_MESSAGES = [
    (re.compile(r"^cardsim: (.*; \d+ frames of the (?:host|line side) went into it from that "
                r"burst on and were neither delivered nor counted)$"),
     "card-to-host", "RTL engine"),
    (re.compile(r"^cardsim: (dump_log_\d+: write failed after .*)$"), "dump logs", "card"),
    (re.compile(r"^capture: (dump_log_\d+: (?:replaced by another file during the run|.* failed "
                r"after \d+ of \d+ records|\d+ frames not captured).*)$"), "host logs", "rxfan"),
    # A driver's own log type (a poll-mode driver's, ethdev's) with a line
    # that says something failed.
    (re.compile(r"^((?:PMD|ETHDEV|[A-Za-z0-9_]*(?:qdma|QDMA|net_)[A-Za-z0-9_]*): .*\b(?:error|"
                r"Error|ERROR|failed|Failed|FAILED|cannot|Cannot)\b.*)$"),
     "card-to-host", "driver"),
]


def printable(text):
    """The text with each control character as its escape, so that a line
    from the log cannot act on the terminal the verdict is printed to."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def log_messages(text):
    """(check, message) of every line of rxfan.log that a check must show."""
    found = []
    for line in text.splitlines():
        for pattern, check, who in LOG_MESSAGES:
            m = pattern.match(line)
            if m:
                found.append((check, f"{who}: {printable(m.group(1)[:LONGEST])}"))
                break
    return found


def report_messages(report):
    """What rxfan's report says that the counters' checks rest on."""
    drain = report.drain
    if drain is not None and not drain["settled"]:
        return [("card-to-host", f"rxfan: the drain did not settle within {drain['seconds']:g} "
                 "s: the host may not have received every frame the card delivered")]
    return []


def read_log(path):
    """rxfan.log's text, or "" when there is none (a directory copied
    without it)."""
    try:
        return read_bounded(path).decode("utf-8", errors="replace")
    except FileNotFoundError:
        return ""
    except OSError as e:
        raise RigError(f"cannot read {path}: {e}") from None


def attach(checks, found):
    """Each message to its check, when the verdict has that check."""
    by_name = {c.name: c for c in checks}
    for name, message in found:
        c = by_name.get(name)
        if c is None:
            continue
        if len(c.messages) < MOST_KEPT:
            c.messages.append(message)
        else:
            c.messages_more += 1
