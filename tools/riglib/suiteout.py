"""The suite's verdict for a person and for CI: one table of cases by
checks, suite.json (every case with its settings, directory and checks),
junit.xml (a test suite per case, a test case per check) and suite.png
(the table as a picture), all drawn from the cases' results."""

import json
import os
import sys
import time
import xml.etree.ElementTree as ET
from dataclasses import asdict

from .checks import ERROR, FAIL, PASS
from .facts import CHECKS, CLOSED_LOOP_C2H_ERROR_BUDGET, DEFAULT_C2H_ERROR_BUDGET
from .files import write_file
from . import picture
from .picture import compact
from .keys import key_text
from .outputs import check_detail, junit_suite
from .page import Cell, facts, page_html, picture as page_picture, table as page_table, text
from .runpage import host_cpus, rig_command, rig_version

LABELS = {PASS: "pass", FAIL: "FAIL", ERROR: "NOT JUDGED"}
NOT_RUN = "-"
REASON_WIDTH = 100     # characters of a case's first reason in the table
OUTPUTS = ("suite.json", "junit.xml", "suite.png", "suite.html")


def check_names(results):
    """The checks of the verdicts, in their order; the rig's own where no
    case was judged."""
    names = []
    for r in results:
        names += [c.name for c in r.checks if c.name not in names]
    return names or list(CHECKS)


def cells(result, names):
    by_name = {c.name: c.result for c in result.checks}
    return [LABELS[by_name[n]] if n in by_name else NOT_RUN for n in names]


def _short(text):
    return text if len(text) <= REASON_WIDTH else text[:REASON_WIDTH - 3] + "..."


def overall(results):
    failed = [r.case.name for r in results if r.result == FAIL]
    unjudged = [r.case.name for r in results if r.result == ERROR]
    if unjudged:
        return ERROR, ("not run or not judged: " + ", ".join(unjudged) +
                       ("; failed: " + ", ".join(failed) if failed else ""))
    if failed:
        return FAIL, f"{len(failed)} of {len(results)} cases failed: " + ", ".join(failed)
    return PASS, f"all {len(results)} cases passed"


def table(results):
    """The cases by checks, and the first reason of a case that did not
    pass (or what a passing case could not show); then the suite's line."""
    names = check_names(results)
    head = ["case", *names, "result", "first reason"]
    rows = [[r.case.name, *cells(r, names), LABELS[r.result],
             _short(r.reason or r.note)] for r in results]
    widths = [max(len(row[i]) for row in [head, *rows]) for i in range(len(head) - 1)]
    lines = ["  ".join(f"{v:<{w}}" for v, w in zip(row, widths)) + "  " + row[-1]
             for row in [head, *rows]]
    result, why = overall(results)
    lines.append(f"suite: {LABELS[result]}  {why}")
    return [line.rstrip() for line in lines]


def suite_doc(results, args, status):
    result, why = overall(results)
    return {
        "rig_suite": 1,
        "result": result,
        "exit_status": status,
        "summary": why,
        "settings": {"seconds": args.seconds, "fault": args.fault,
                     "rtl": os.path.abspath(args.rtl) if args.rtl else None,
                     "rtl_top": args.rtl_top},
        "cases": [{
            "name": r.case.name,
            "key": key_text(r.case.key).split(","),
            "hash_len": r.case.hash_len,
            "flows": r.case.flows,
            "directory": r.directory,
            "result": r.result,
            "exit_status": r.status,
            "reason": r.reason,
            "note": r.note,
            "checks": [{"name": c.name, "result": c.result, "summary": c.summary}
                       for c in r.checks],
            **({"diagnosis": asdict(r.diagnosis)} if r.diagnosis is not None else {}),
        } for r in results],
    }


def junit_xml(results):
    root = ET.Element("testsuites", name="rig suite")
    for r in results:
        classname = f"rig.suite.{r.case.name}"
        if r.checks:
            cases = [(classname, c.name, c.result, c.summary, check_detail(c, r.diagnosis),
                      c.messages) for c in r.checks]
        else:
            cases = [(classname, "run", ERROR, r.reason, r.reason)]
        junit_suite(root, classname, cases)
    ET.indent(root)
    return ET.tostring(root, encoding="unicode", xml_declaration=True) + "\n"


COLOURS = {PASS: "#8fd18f", FAIL: "#e87c7c", ERROR: "#c8c8c8", None: "#eeeeee"}


def failing_number(check):
    """The number a failed check of the grid shows: what it counted wrong."""
    n = check.numbers
    if check.name == "per frame" and "wrong_queue" in n:
        return f"{compact(max(n['wrong_queue'], n['wrong_hash']) + n['corrupt'])} frames"
    if check.name == "completeness" and n.get("directions_missing"):
        return f"{n['directions_missing']} directions"
    if check.name == "completeness" and "c2h_error_share_pct" in n:
        return f"{n['c2h_error_share_pct']:.3g}% errors"
    if check.name == "delivery" and "empty_selected_queues" in n:
        empty = len(n["empty_selected_queues"])
        return f"{empty} empty" if empty else f"{compact(n['received'])} received"
    if check.name == "host-to-card" and "sent" in n:
        return f"{compact(n['h2c_error'])} errors" if n["h2c_error"] else \
            f"{compact(abs(n['sent'] - n['h2c_packet']))} off"
    if check.name == "card-to-host" and "c2h_packet" in n:
        taken = n["h2c_packet"] - n["h2c_error"]
        off = n["c2h_packet"] + n["c2h_error"] - taken
        if off:
            return f"{'+' if off > 0 else '-'}{compact(abs(off))} frames"
        return f"{compact(abs(n['c2h_packet'] - n['received']))} in rings"
    if check.queues:
        return f"{len(check.queues)} queue{'s' * (len(check.queues) != 1)}"
    return ""


def draw(path, results, title, footer=""):
    """The table as a grid: cases down, checks across, one coloured cell
    each, a failed one with the number it counted wrong; the suite's facts
    below."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Rectangle

    names = check_names(results)
    fig, ax = plt.subplots(figsize=(2.2 + 1.45 * len(names), 1.9 + 0.62 * len(results)),
                           dpi=100)
    for y, r in enumerate(results):
        by_name = {c.name: c for c in r.checks}
        for x, n in enumerate(names):
            c = by_name.get(n)
            got = c.result if c else None
            ax.add_patch(Rectangle((x, y), 1, 1, facecolor=COLOURS[got], edgecolor="white",
                                   linewidth=2))
            label = LABELS.get(got, NOT_RUN)
            if got == FAIL and failing_number(c):
                label += "\n" + failing_number(c)
            ax.text(x + 0.5, y + 0.5, label, ha="center", va="center", fontsize=9,
                    fontweight="bold" if got == FAIL else "normal")
    ax.set_xlim(0, len(names))
    ax.set_ylim(len(results), 0)
    ax.set_xticks([x + 0.5 for x in range(len(names))], names, fontsize=9.5)
    ax.xaxis.tick_top()
    ax.set_yticks([y + 0.5 for y in range(len(results))],
                  [r.case.name for r in results], fontsize=9.5)
    ax.tick_params(length=0)
    for side in ax.spines.values():
        side.set_visible(False)
    ax.set_title(title, fontsize=12, pad=26)
    if footer:
        fig.text(0.01, 0.01, footer, fontsize=8.5, ha="left", va="bottom", wrap=True)
    fig.tight_layout(rect=(0, 0.1 if footer else 0, 1, 1))
    picture.save(fig, path)


def budget_said(args):
    """The c2h-error budget the cases were judged by: the one given, else
    each run's own (judge.budget_for)."""
    if args.c2h_error_budget is not None:
        return f"{args.c2h_error_budget:g}%"
    return (f"{CLOSED_LOOP_C2H_ERROR_BUDGET:g}% in a closed loop that fits the rings, "
            f"else {DEFAULT_C2H_ERROR_BUDGET:g}%")


def footer_of(args):
    """The suite's facts, a line under its grid."""
    return (f"c2h error budget {budget_said(args)}  |  {args.seconds} s a case  |  "
            f"host CPUs {host_cpus()}  |  rig {rig_version()}  |  "
            f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")


def suite_page(top, results, args, result, why, title):
    """suite.html: the grid of cases by checks, each failed cell with its
    number; what each failed check found; the diagnosis of each case; the
    picture and the suite's facts."""
    names = check_names(results)
    rows, found = [], []
    for r in results:
        by_name = {c.name: c for c in r.checks}
        cells = []
        for n in names:
            c = by_name.get(n)
            if c is None:
                cells.append(NOT_RUN)
                continue
            cells.append(Cell(c.result, c.result, said=[failing_number(c)]
                              if c.result == FAIL and failing_number(c) else []))
            if c.result != PASS:
                found.append([r.case.name, c.name, Cell(c.result, c.result),
                              Cell(c.summary, said=c.messages, wide=True)])
        if not r.checks:
            found.append([r.case.name, "run", Cell(r.result, r.result), Cell(r.reason, wide=True)])
        rows.append([r.case.name, Cell(r.result, r.result,
                                       said=[r.note] if r.note else []), *cells])
    sections = [("Cases", text(why, "overall", "why") +
                 page_table(["case", "result", *names], rows, "cases"))]
    if found:
        sections.append(("What failed", page_table(["case", "check", "result", "what it found"],
                                                   found, "failures", stack=True)))
    diagnosed = [[r.case.name, Cell(r.diagnosis.text, wide=True)]
                 for r in results if r.diagnosis is not None]
    if diagnosed:
        sections.append(("Diagnosis", page_table(["case", "diagnosis"], diagnosed, "diagnosis",
                                                 stack=True)))
    sections += [
        ("Pictures", page_picture(os.path.join(top, "suite.png"), "suite.png")),
        ("The cases", page_table(["case", "key", "hash length", "flows", "directory"], [
            [r.case.name, Cell(" ".join(key_text(r.case.key).split(",")), mono=True),
             r.case.hash_len, r.case.flows, Cell(r.directory, mono=True)] for r in results],
            "case-settings")),
        ("The suite", facts([
            ("directory", os.path.abspath(top)),
            ("rig command", rig_command()),
            ("seconds per case", args.seconds),
            ("fault", args.fault),
            ("RTL engine", args.rtl and f"{args.rtl} ({args.rtl_top or 'its base name'})"),
            ("c2h error budget", budget_said(args)),
            ("host CPUs", host_cpus()),
            ("rig", rig_version()),
            ("page written", time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())),
        ])),
    ]
    return page_html(title, result, sections)


def write_suite_outputs(directory, results, args, status):
    result, why = overall(results)
    fault = f", fault {args.fault}" if args.fault else ""
    engine = f", engine {args.rtl_top or os.path.basename(args.rtl)}" if args.rtl else ""
    try:
        write_file(os.path.join(directory, "suite.json"),
                   json.dumps(suite_doc(results, args, status), indent=1) + "\n")
        write_file(os.path.join(directory, "junit.xml"), junit_xml(results))
        try:
            draw(os.path.join(directory, "suite.png"), results,
                 f"suite{fault}{engine}: {LABELS[result]}", footer_of(args))
        except ImportError as e:
            print(f"rig: no suite.png: {e} (Debian's python3-matplotlib)", file=sys.stderr)
        write_file(os.path.join(directory, "suite.html"),
                   suite_page(directory, results, args, result, why, f"suite{fault}{engine}"))
    except OSError as e:
        print(f"rig: cannot write the suite's report in {directory}: {e}", file=sys.stderr)
