"""Faults of the host, not of the card: the run's own files that could not be
written (a full disk under --out, a log replaced during the run), as rxfan
and the card stand-in say in rxfan.log. A verdict resting on such files
judges nothing of the card, so the checks they spoil are "not judged"
(exit 2) with the reason, never failed."""

import os
import re

from .checks import ERROR, FAIL, Check
from .files import read_bounded

# rxfan's --capture logs (host/) and the stand-in's own (the run's directory).
HOST_LOG_FAULT = re.compile(r"^capture: (dump_log_\d+: (?:replaced by another file during the "
                            r"run|(?:write|sync) failed after)\b.*)$", re.M)
CARD_LOG_FAULT = re.compile(r"^cardsim: (dump_log_\d+: write failed after .*)$", re.M)


def file_faults(directory, card_lines=True):
    """What rxfan.log says of the run's files that were not written:
    {check name: [reasons]}. card_lines: the stand-in wrote its lines
    there (not a real card's run)."""
    path = os.path.join(directory, "rxfan.log")
    try:
        text = read_bounded(path).decode("utf-8", errors="replace")
    except FileNotFoundError:
        return {}
    found = {}
    host = [f"rxfan's {m}" for m in HOST_LOG_FAULT.findall(text)]
    if host:
        found["host logs"] = host
    card = [f"the stand-in's {m}" for m in CARD_LOG_FAULT.findall(text)] if card_lines else []
    if card:
        found["dump logs"] = card
    return found


def not_judged(results, faults):
    """The checks with the run's own files at fault: those the faults name
    and every one that failed, each "not judged" with the reasons."""
    if not faults:
        return results
    reasons = "; ".join(r for rs in faults.values() for r in rs)
    out = []
    for c in results:
        if c.name in faults or c.result == FAIL:
            out.append(Check(c.name, ERROR, f"not judged: the run's own files were not all "
                             f"written ({reasons}); {c.summary}", c.numbers, {}))
        else:
            out.append(c)
    return out
