"""The page of a run, report.html beside verdict.json: the verdict table
with its numbers, the diagnosis of a wrong hash, the first failing frames of
each queue, the picture and the facts of the run, all from what the judge
found (page.py makes them into HTML); and the facts of the host and the rig
that the suite's page shares."""

import json
import os
import re
import shlex
import subprocess
import sys
import time

from . import RigError
from .checks import FAIL
from .files import read_bounded, write_file
from .keys import key_text
from .verdict import overall_why
from .page import Cell, facts, page_html, picture, table, text

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
SHOWN_NUMBERS = 8      # items of a list among a check's numbers shown
LCORES = re.compile(r"^(?:--lcores=|-l)(.+)$")


def rig_version():
    """The rig's version and, in a checkout, its commit."""
    version = None
    try:
        with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as f:
            m = re.search(r"project\(\w+ VERSION ([\d.]+)", f.read(4096))
            version = m and m.group(1)
    except OSError:
        pass
    commit = None
    if os.path.isdir(os.path.join(TOP, ".git")) or os.path.isfile(os.path.join(TOP, ".git")):
        try:
            done = subprocess.run(["git", "-C", TOP, "describe", "--always", "--dirty"],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  timeout=10)
            commit = done.stdout.strip() if done.returncode == 0 else None
        except (OSError, subprocess.SubprocessError):
            pass
    return " ".join(filter(None, (version, commit and f"(commit {commit})"))) or "unknown"


def rig_command():
    """The rig's command line as given, to make the page again."""
    return shlex.join(["rig", *sys.argv[1:]])


def host_cpus():
    return f"{len(os.sched_getaffinity(0))} usable of {os.cpu_count()}"


def _file_text(path):
    try:
        return read_bounded(path).decode("utf-8", errors="replace").strip()
    except (OSError, RigError):
        return None


def lcore_plan(command):
    """The lcores of rxfan's command line and the CPUs they run on."""
    if not command:
        return None
    try:
        words = shlex.split(command)
    except ValueError:
        return None
    for w in words:
        m = LCORES.match(w)
        if m:
            return m.group(1)
    return None


def _when(path):
    try:
        return time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(os.stat(path).st_mtime))
    except OSError:
        return None


def _numbers(numbers):
    """A check's numbers, a line each, lists cut short."""
    out = []
    for k, v in numbers.items():
        if isinstance(v, list) and len(v) > SHOWN_NUMBERS:
            v = f"{v[:SHOWN_NUMBERS]} and {len(v) - SHOWN_NUMBERS} more"
        out.append(f"{k}: {v if isinstance(v, str) else json.dumps(v)}")
    return out


def verdict_table(checks):
    rows = []
    for c in checks:
        said = c.messages + ([f"{c.messages_more} more messages in rxfan.log"]
                             if c.messages_more else [])
        rows.append([c.name, Cell(c.result, c.result), Cell(c.summary, said=said, wide=True),
                     Cell("; ".join(_numbers(c.numbers)), mono=True, small=True, wide=True)])
    return table(["check", "result", "what it found", "numbers"], rows, "verdict", stack=True)


def diagnosis_section(diagnosis):
    if diagnosis is None:
        return None
    whose = "queue bits" if diagnosis.queue_only else "reported hashes and queues"
    more = (f"On {diagnosis.frames} failing frame{'s' * (diagnosis.frames != 1)} of queue"
            f"{'s' * (len(diagnosis.queues) != 1)} {', '.join(map(str, diagnosis.queues))}, "
            f"by their {whose}.")
    body = text(diagnosis.text, "diagnosis", "diagnosis") + text(more)
    if len(diagnosis.explanations) > 1:
        body += table(["each explanation that fits"],
                      [[e] for e in diagnosis.explanations], "explanations")
    return "Diagnosis", body


def _word(value):
    return "none" if value is None else f"{value:08x}"


RSSCHECK_BLOCK = re.compile(r"info: \(t_res = *(\d+),r_res = *(\d+)\); t\[\d+\] = "
                            r"([0-9a-f]{8} [0-9a-f]{8} [0-9a-f]{8})")


def first_failures(report, checks):
    """The first failing frame of each queue: rxfan's (tuple, queues,
    hashes, what was wrong), else rsscheck's record and the queues its
    hash and its reverse's select; a failing log's own fault beside."""
    rows = {}
    if report.verify is not None:
        for q, f in enumerate(report.verify["first_failures"]):
            if f is not None:
                rows[q] = [[q, "rxfan", f["kind"].replace("_", " "),
                            Cell(" ".join(f"{w:08x}" for w in f["tuple"]), mono=True),
                            "{} and {}".format(*f["expected_queues"]),
                            Cell(_word(f["hash"]), mono=True),
                            Cell(_word(f["reverse_hash"]), mono=True),
                            Cell(_word(f["reported_hash"]), mono=True)]]
    for c in checks:
        if c.name not in ("routing", "dump logs") or c.result != FAIL:
            continue
        for q, why in sorted(c.queues.items()):
            m = RSSCHECK_BLOCK.search(why)
            if m and q in rows:
                continue
            if m:
                row = [q, c.name, "on a queue its hash does not select",
                       Cell(m.group(3), mono=True), f"{m.group(1)} and {m.group(2)}", "", "", ""]
            else:
                row = [q, c.name, Cell(why, mono=True), "", "", "", "", ""]
            rows.setdefault(q, []).append(row)
    if not rows:
        return None
    return "First failing frames", table(
        ["queue", "found by", "what", "tuple", "its queues", "hash", "reverse's hash",
         "reported hash"], [r for q in sorted(rows) for r in rows[q]], "first-failures")


def queue_table(verdict):
    rows = [[q.queue, q.received, q.records, q.flows, Cell(q.result, q.result),
             Cell("", said=q.why, small=True, wide=True)] for q in verdict.queues]
    return table(["queue", "received", "records", "flows", "result", "why"], rows, "queues",
                 stack=True)


def run_facts(directory, report, card_log, budget_pct):
    command = _file_text(os.path.join(directory, "rxfan.command"))
    engine = card_log.engine if card_log.engine not in (None, "model") else None
    return facts([
        ("directory", os.path.abspath(directory)),
        ("rig command", rig_command()),
        ("rxfan command", command),
        ("key", key_text(report.key)),
        ("hash length", report.hash_len),
        ("flows", len(report.flows)),
        ("seconds", f"{report.seconds:g}"),
        ("statistics period", f"{report.period_s} s"),
        ("lcore plan", lcore_plan(command)),
        ("fault", card_log.fault),
        ("RSS engine", engine),
        ("c2h error budget", None if budget_pct is None else f"{budget_pct:g}%"),
        ("ring room", f"{card_log.ring_room} (from {card_log.ring_room_from})"),
        ("host CPUs", host_cpus()),
        ("rig", rig_version()),
        ("run ended", _when(os.path.join(directory, "report.json"))),
        ("page written", time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())),
    ])


def run_page(directory, verdict, report, card_log, budget_pct, title, into=None):
    """into: where the judge wrote its pictures (default the run's directory)."""
    into = into or directory
    sections = [("Verdict", text(overall_why(verdict), "overall", "why") + verdict_table(verdict.checks))]
    for extra in (diagnosis_section(verdict.diagnosis),
                  first_failures(report, verdict.checks)):
        if extra:
            sections.append(extra)
    sections += [
        ("Queues", queue_table(verdict)),
        ("Pictures", picture(os.path.join(into, "queues.png"), "queues.png")),
        ("The run", run_facts(directory, report, card_log, budget_pct)),
    ]
    return page_html(title, verdict.result, sections)


def write_run_page(directory, verdict, report, card_log, budget_pct, title, into=None):
    """report.html in into (default the run's directory), of the run in
    directory."""
    write_file(os.path.join(into or directory, "report.html"),
               run_page(directory, verdict, report, card_log, budget_pct, title, into))
