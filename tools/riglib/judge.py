"""Judging a run directory from its files alone: rsscheck run afresh on the
dump logs, rxfan's report.json, the logs themselves and the card's lines in
rxfan.log. Works as well on a directory copied from a host with a real card."""

import os
import signal
import subprocess
import sys

from . import RigError, checks, picture
from .cardside import card_side, overridden
from .dumplogs import scan_logs
from .files import READ_LIMITS, NewFile, check_replaceable, read_fd
from .guard import dies_with_rig
from .outputs import write_outputs
from .report import load_report
from .runlog import CardLog, read_card_log
from .screens import read_screens
from .verdict import decide, lines

RSSCHECK_TIMEOUT_S = 600


# The files the judge writes, each replaced whole (files.NewFile); all are
# looked at before anything is written.
OUTPUTS = ("rsscheck.out", "verdict.json", "junit.xml", "queues.png")


def run_rsscheck(rsscheck, directory):
    """rsscheck's exit status (negative: the signal that ended it) and output."""
    out_path = os.path.join(directory, "rsscheck.out")
    try:
        out = NewFile(out_path)
    except OSError as e:
        raise RigError(f"cannot write {out_path}: {e.strerror}") from None
    timed_out = False
    with out:
        try:
            status = subprocess.run([rsscheck], cwd=directory, stdout=out.file,
                                    stdin=subprocess.DEVNULL, timeout=RSSCHECK_TIMEOUT_S,
                                    preexec_fn=dies_with_rig()).returncode
        except subprocess.TimeoutExpired:
            status, timed_out = -signal.SIGKILL, True
        except (OSError, subprocess.SubprocessError) as e:
            raise RigError(f"cannot run {rsscheck} in {directory}: "
                           f"{getattr(e, 'strerror', None) or e}") from None
        os.lseek(out.fd, 0, os.SEEK_SET)
        text = read_fd(out.fd, out_path, READ_LIMITS["rsscheck.out"])
    if timed_out:
        return status, f"(rsscheck did not end within {RSSCHECK_TIMEOUT_S} s)"
    return status, text.decode("ascii", errors="replace")


def evaluate(directory, rsscheck, real_card=False, ring_room=None, line_side=None):
    """The verdict on a run directory, what it rests on, and rxfan's screens.
    Every file is read before rsscheck runs, so that one the run cannot be
    judged on stops it before anything is written. A real card's run is
    judged without rxfan.log's card lines, which only the stand-in writes."""
    report = load_report(os.path.join(directory, "report.json"))
    stand_in = CardLog() if real_card else read_card_log(os.path.join(directory, "rxfan.log"))
    card_log = overridden(card_side(stand_in, report), ring_room, line_side)
    screens = read_screens(os.path.join(directory, "rxfan.out"))
    scans = scan_logs(directory)
    status, output = run_rsscheck(rsscheck, directory)
    results = [
        checks.routing(status, output),
        checks.delivery(report),
        checks.host_to_card(report),
        checks.card_to_host(report, card_log.ring_room, card_log.ring_room_from,
                            card_log.line_low, card_log.line_high),
        checks.dump_logs(report, scans, card_log.dump_cap),
    ]
    return decide(results, report, scans), report, card_log, screens


def title(directory, verdict, card_log):
    fault = f", fault {card_log.fault}" if card_log.fault not in (None, "none") else ""
    return f"{os.path.basename(os.path.abspath(directory))}{fault}: {verdict.result}"


def judge(directory, rsscheck, out=sys.stdout, real_card=False, ring_room=None, line_side=None):
    if not os.path.isdir(directory):
        raise RigError(f"{directory} is not a run directory (no such directory)")
    for name in OUTPUTS:
        check_replaceable(os.path.join(directory, name))
    verdict, report, card_log, screens = evaluate(directory, rsscheck, real_card, ring_room,
                                                  line_side)
    for line in lines(verdict):
        print(line, file=out)
    out.flush()
    try:
        write_outputs(directory, verdict, card_log)
        picture.draw(os.path.join(directory, "queues.png"), report, screens,
                     title(directory, verdict, card_log))
    except OSError as e:
        print(f"rig: cannot write the run's report in {directory}: {e}", file=sys.stderr)
    except ImportError as e:
        print(f"rig: no queues.png: {e} (Debian's python3-matplotlib)", file=sys.stderr)
    return verdict.status
