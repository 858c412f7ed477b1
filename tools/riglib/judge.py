"""Judging a run directory from its files alone: rsscheck run afresh on
rxfan's own logs (DIR/host) and on the card's dump logs, rxfan's
report.json, the logs themselves and the card's lines in rxfan.log. Works as
well on a directory copied from a host with a real card."""

import os
import signal
import subprocess
import sys

from . import RigError, checks, frame_checks, picture
from .checks import PASS, Check
from .cardside import overridden
from .diagnosis import diagnose_run
from .dumplogs import LogScan, changed_logs, log_differences, record_of, scan_logs
from .facts import (CLOSED_LOOP_C2H_ERROR_BUDGET, DEFAULT_C2H_ERROR_BUDGET, DEFAULT_HASH_LEN,
                    DEFAULT_KEY, HOST_LOGS, QUEUES)
from .files import READ_LIMITS, NewFile, check_replaceable, read_fd, what_it_is
from .frame_checks import LineSide
from .guard import dies_with_rig
from .hostfaults import file_faults, not_judged
from .lineflows import MOST_READ, read_line_flows
from .messages import attach, log_messages, read_log, report_messages
from .keys import key_text
from .outputs import write_outputs
from .report import load_report
from .runner import make_run_dir
from .runlog import CardLog, read_card_log
from .runpage import write_run_page
from .screens import read_screens
from .toeplitz import reverse
from .verdict import decide, lines

RSSCHECK_TIMEOUT_S = 600


# The files the judge writes, each replaced whole (files.NewFile); all are
# looked at before anything is written.
OUTPUTS = ("rsscheck.out", "rsscheck-card.out", "verdict.json", "junit.xml", "queues.png",
           "report.html")
CARD_RSSCHECK = "rsscheck-card.out"   # rsscheck on the card's logs beside rxfan's


def rsscheck_argv(rsscheck, key, hash_len):
    """rsscheck judging by the key and length the card was loaded with; at
    rxfan's defaults, rsscheck as it runs without options."""
    argv = [rsscheck]
    if tuple(key) != DEFAULT_KEY:
        argv += ["--key", key_text(key)]
    if hash_len != DEFAULT_HASH_LEN:
        argv += ["--hash-len", str(hash_len)]
    return argv


def run_rsscheck(rsscheck, into, logs, report, out_name="rsscheck.out"):
    """rsscheck's exit status (negative: the signal that ended it) and output,
    run on the logs in the directory logs under the report's key and length,
    its output to out_name in the judge's directory into."""
    out_path = os.path.join(into, out_name)
    try:
        out = NewFile(out_path)
    except OSError as e:
        raise RigError(f"cannot write {out_path}: {e.strerror}") from None
    timed_out = False
    with out:
        try:
            status = subprocess.run(rsscheck_argv(rsscheck, report.key, report.hash_len),
                                    cwd=logs, stdout=out.file, stdin=subprocess.DEVNULL,
                                    timeout=RSSCHECK_TIMEOUT_S,
                                    preexec_fn=dies_with_rig()).returncode
        except subprocess.TimeoutExpired:
            status, timed_out = -signal.SIGKILL, True
        except (OSError, subprocess.SubprocessError) as e:
            raise RigError(f"cannot run {rsscheck} in {logs}: "
                           f"{getattr(e, 'strerror', None) or e}") from None
        os.lseek(out.fd, 0, os.SEEK_SET)
        text = read_fd(out.fd, out_path, READ_LIMITS["rsscheck.out"])
    if timed_out:
        return status, f"(rsscheck did not end within {RSSCHECK_TIMEOUT_S} s)"
    return status, text.decode("ascii", errors="replace")


def ring_room(report, card_log):
    """The room of one c2h ring: the stand-in's attach line says it; else
    the descriptors rxfan's report says the port was set up with."""
    if card_log.stand_in or report.nb_rxd is None:
        return card_log.ring_room, card_log.ring_room_from
    return report.nb_rxd, "the report's port.nb_rxd"


def line_side(card_log, directory):
    """The line side as the judge knows it: the flows the stand-in listed in
    the run's directory, both ways, while they are few enough."""
    ran = card_log.injected > 0 or card_log.line_high > 0
    if not ran or not card_log.stand_in or card_log.line_flows > MOST_READ:
        return LineSide(ran)
    listed = read_line_flows(directory, card_log.line_flows)
    if listed is None:
        return LineSide(True)
    records = set()
    for record in listed:
        words = tuple(int(record[i:i + 8], 16) for i in range(0, 24, 8))
        records.update((record, record_of(reverse(words))))
    return LineSide(True, frozenset(records))


def host_logs_dir(directory):
    """Where rxfan's own logs (--capture) are: DIR/host, as the rig runs it,
    else DIR itself (rxfan --capture DIR, with no card's logs beside)."""
    host = os.path.join(directory, HOST_LOGS)
    if os.path.isdir(host):
        return host
    # Anything else by that name is no place the logs can be in, and not
    # to be taken as their absence.
    if os.path.lexists(host):
        raise RigError(f"{host} is {what_it_is(host)}, not a directory of rxfan's logs: "
                       "the run is not judged")
    return directory


def budget_for(report, given=None):
    """The c2h-error budget of a run: the one given; else none at all when
    rxfan's window fitted a c2h ring (no ring could fill, so every c2h
    error is the card's), else the share a host that falls behind may
    cost."""
    if given is not None:
        return given
    return CLOSED_LOOP_C2H_ERROR_BUDGET if report.closed_loop else DEFAULT_C2H_ERROR_BUDGET


def output_dir(directory, out=None):
    """The one place that says where the judge writes its files: the run's
    directory, or DIR of --out, made as rig run --out makes it."""
    return directory if out is None else make_run_dir(None, out)


def evaluate(directory, rsscheck, budget_pct=None, real_card=False, overrides=(None, None),
             into=None):
    """The verdict on a run directory, what it rests on, and rxfan's screens.
    Every file is read before rsscheck runs, so that one the run cannot be
    judged on stops it before anything is written. A real card's run is
    judged without rxfan.log's card lines, which only the stand-in writes;
    overrides, the judge's ring room and line side (LOW, HIGH), stand over
    what the directory says when given; budget_pct None: budget_for's;
    into: where rsscheck's output goes (default the run's directory)."""
    into = into or directory
    report = load_report(os.path.join(directory, "report.json"))
    budget_pct = budget_for(report, budget_pct)
    given_room, given_line = overrides
    stand_in = CardLog() if real_card else read_card_log(os.path.join(directory, "rxfan.log"))
    card_log = overridden(stand_in, line_side=given_line)
    screens = read_screens(os.path.join(directory, "rxfan.out"))
    line = line_side(card_log, directory)
    known = set(line.records or ())
    for pair in frame_checks.flow_records(report):
        known.update(pair)
    captured = report.capture is not None
    host_dir = host_logs_dir(directory) if captured else None
    # Logs rxfan wrote into DIR itself are the host's, not the card's.
    card_logs_here = host_dir != directory
    scans = scan_logs(directory, known) if card_logs_here else \
        [LogScan(q, exists=False) for q in range(QUEUES)]
    host_scans = scan_logs(host_dir, known) if captured else None
    status, output = run_rsscheck(rsscheck, into, host_dir or directory, report)
    # The verdict's settings show the room the check rested on.
    card_log.ring_room, card_log.ring_room_from = ring_room(report, card_log)
    card_log = overridden(card_log, ring_room=given_room)
    room, room_from = card_log.ring_room, card_log.ring_room_from
    if captured:
        route = checks.routing(status, output, covered=checks.coverage(
            host_scans, report, "host's logs", report.capture_max))
        card_routing = None
        if card_log.dump_cap != 0 and any(s.exists for s in scans):
            card_routing = checks.routing(*run_rsscheck(rsscheck, into, directory,
                                                        report, CARD_RSSCHECK))
    else:
        route = checks.routing(status, output, covered=checks.coverage(
            scans, report, "card's logs", card_log.dump_cap))
    if report.rekey is not None and report.rekey["switch_s"] is not None:
        route = frame_checks.rekeyed_routing(report, "host's logs" if captured else
                                             "card's logs")
        if captured and card_routing is not None:
            card_routing = frame_checks.rekeyed_routing(report, "card's logs")
    logs_seen = host_scans if captured else scans
    tallies = [("host's logs", host_scans)] if captured else []
    if card_logs_here:
        tallies.append(("card's logs", scans))
    results = [route]
    if report.verify is not None:
        results.append(frame_checks.per_frame(report))
    results += [
        frame_checks.completeness(report, logs_seen, budget_pct,
                                  "host's logs" if captured else "card's logs", screens, room,
                                  card_log.line_high),
        frame_checks.only_sent(report, tallies, line),
        checks.delivery(report),
        checks.host_to_card(report),
        checks.card_to_host(report, room, room_from, card_log.line_low, card_log.line_high,
                            card_log.injected),
    ]
    if captured:
        results.append(frame_checks.host_logs(report, host_scans))
        if card_logs_here:
            differ = log_differences(host_dir, directory, host_scans, scans)
            results.append(checks.dump_logs(report, scans, card_log.dump_cap, card_routing,
                                            beside_host=True, differ=differ))
        else:
            results.append(Check("dump logs", PASS, "not written (the logs in the run's "
                                 "directory are rxfan's own)", {"written": False}))
    else:
        results.append(checks.dump_logs(report, scans, card_log.dump_cap))
    # Counts and routing from the same bytes: rsscheck read the logs after
    # the scans, so a log that changed in between is refused.
    changed = changed_logs(scans + (host_scans or []))
    if changed:
        raise RigError(f"{changed[0]} changed while the judge read it"
                       + (f", and {len(changed) - 1} more logs" if len(changed) > 1 else "")
                       + ": the run is not judged")
    results = [checks.on_nothing(c) for c in results]
    results = not_judged(results, file_faults(directory, card_lines=not real_card))
    attach(results, log_messages(read_log(os.path.join(directory, "rxfan.log"))) +
           report_messages(report))
    verdict = decide(results, report, logs_seen, budget_pct)
    if verdict.result != PASS:
        verdict.diagnosis = diagnose_run(report, output, logs_seen)
    return verdict, report, card_log, screens


def title(directory, verdict, card_log):
    fault = f", fault {card_log.fault}" if card_log.fault not in (None, "none") else ""
    return f"{os.path.basename(os.path.abspath(directory))}{fault}: {verdict.result}"


def judge(directory, rsscheck, out=sys.stdout, budget_pct=None,
          real_card=False, ring_room=None, line_side=None, into=None):
    """Judges the run directory: prints the verdict, writes the report files
    (into the directory into, when given: rig judge --out) and returns the
    exit status. ring_room and line_side (LOW, HIGH), when given, stand
    over what the directory says; a real card's run is judged without
    rxfan.log's lines."""
    return judge_verdict_full(directory, rsscheck, out, budget_pct, real_card, ring_room,
                              line_side, into)[0].status


def judge_verdict(directory, rsscheck, out=sys.stdout, budget_pct=None,
                  real_card=False, ring_room=None, line_side=None):
    """judge, returning the whole verdict."""
    return judge_verdict_full(directory, rsscheck, out, budget_pct, real_card, ring_room,
                              line_side)[0]


def judge_verdict_full(directory, rsscheck, out=sys.stdout, budget_pct=None,
                       real_card=False, ring_room=None, line_side=None, into=None):
    """judge, returning the verdict and what it rests on: the report, the
    card's lines and rxfan's screens."""
    if not os.path.isdir(directory):
        raise RigError(f"{directory} is not a run directory (no such directory)")
    into = output_dir(directory, into)
    for name in OUTPUTS:
        check_replaceable(os.path.join(into, name))
    verdict, report, card_log, screens = evaluate(directory, rsscheck, budget_pct, real_card,
                                                  (ring_room, line_side), into)
    for line in lines(verdict):
        print(line, file=out)
    out.flush()
    try:
        write_outputs(into, verdict, card_log, report, verdict.budget_pct)
        try:
            picture.draw(os.path.join(into, "queues.png"), report, screens,
                         title(directory, verdict, card_log), verdict)
        except ImportError as e:
            print(f"rig: no queues.png: {e} (Debian's python3-matplotlib)", file=sys.stderr)
        write_run_page(directory, verdict, report, card_log, verdict.budget_pct,
                       title(directory, verdict, card_log).rsplit(":", 1)[0], into)
    except OSError as e:
        print(f"rig: cannot write the run's report in {into}: {e}", file=sys.stderr)
    return verdict, report, card_log, screens
