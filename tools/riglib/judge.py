"""Judging a run directory from its files alone: rsscheck run afresh on the
dump logs, rxfan's report.json, the logs themselves and the card's lines in
rxfan.log. Works as well on a directory copied from a host with a real card."""

import os
import signal
import subprocess
import sys

from . import RigError, checks, picture
from .dumplogs import scan_logs
from .facts import DEFAULT_HASH_LEN, DEFAULT_KEY
from .files import READ_LIMITS, NewFile, check_replaceable, read_fd
from .guard import dies_with_rig
from .options import key_text
from .outputs import write_outputs
from .report import load_report
from .runlog import read_card_log
from .screens import read_screens
from .verdict import decide, lines

RSSCHECK_TIMEOUT_S = 600


# The files the judge writes, each replaced whole (files.NewFile); all are
# looked at before anything is written.
OUTPUTS = ("rsscheck.out", "verdict.json", "junit.xml", "queues.png")


def rsscheck_argv(rsscheck, key, hash_len):
    """rsscheck judging by the key and length the card was loaded with; at
    rxfan's defaults, rsscheck as it runs without options."""
    argv = [rsscheck]
    if tuple(key) != DEFAULT_KEY:
        argv += ["--key", key_text(key)]
    if hash_len != DEFAULT_HASH_LEN:
        argv += ["--hash-len", str(hash_len)]
    return argv


def run_rsscheck(rsscheck, directory, key=DEFAULT_KEY, hash_len=DEFAULT_HASH_LEN):
    """rsscheck's exit status (negative: the signal that ended it) and output."""
    out_path = os.path.join(directory, "rsscheck.out")
    try:
        out = NewFile(out_path)
    except OSError as e:
        raise RigError(f"cannot write {out_path}: {e.strerror}") from None
    timed_out = False
    with out:
        try:
            status = subprocess.run(rsscheck_argv(rsscheck, key, hash_len), cwd=directory,
                                    stdout=out.file, stdin=subprocess.DEVNULL,
                                    timeout=RSSCHECK_TIMEOUT_S,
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


def evaluate(directory, rsscheck):
    """The verdict on a run directory, what it rests on, and rxfan's screens.
    Every file is read before rsscheck runs, so that one the run cannot be
    judged on stops it before anything is written."""
    report = load_report(os.path.join(directory, "report.json"))
    card_log = read_card_log(os.path.join(directory, "rxfan.log"))
    screens = read_screens(os.path.join(directory, "rxfan.out"))
    scans = scan_logs(directory)
    status, output = run_rsscheck(rsscheck, directory, report.key, report.hash_len)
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


def judge(directory, rsscheck, out=sys.stdout):
    """Judges the run directory: prints the verdict, writes the report files
    and returns the exit status."""
    return judge_verdict(directory, rsscheck, out).status


def judge_verdict(directory, rsscheck, out=sys.stdout):
    """judge, returning the whole verdict."""
    if not os.path.isdir(directory):
        raise RigError(f"{directory} is not a run directory (no such directory)")
    for name in OUTPUTS:
        check_replaceable(os.path.join(directory, name))
    verdict, report, card_log, screens = evaluate(directory, rsscheck)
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
    return verdict
