"""The suite's verdict for a person and for CI: one table of cases by
checks, suite.json (every case with its settings, directory and checks),
junit.xml (a test suite per case, a test case per check) and suite.png
(the table as a picture), all drawn from the cases' results."""

import json
import os
import sys
import xml.etree.ElementTree as ET
from dataclasses import asdict

from .checks import ERROR, FAIL, PASS
from .facts import CHECKS
from .files import write_file
from . import picture
from .options import key_text
from .outputs import _suite as junit_suite, check_detail
from .runpage import suite_page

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


def draw(path, results, title):
    """The table as a grid: cases down, checks across, one coloured cell each."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.patches import Rectangle

    names = check_names(results)
    fig, ax = plt.subplots(figsize=(1.6 + 1.3 * len(names), 0.9 + 0.45 * len(results)),
                           dpi=80)
    for y, r in enumerate(results):
        by_name = {c.name: c.result for c in r.checks}
        for x, n in enumerate(names):
            got = by_name.get(n)
            ax.add_patch(Rectangle((x, y), 1, 1, facecolor=COLOURS[got], edgecolor="white",
                                   linewidth=2))
            ax.text(x + 0.5, y + 0.5, LABELS.get(got, NOT_RUN), ha="center", va="center",
                    fontsize="small")
    ax.set_xlim(0, len(names))
    ax.set_ylim(len(results), 0)
    ax.set_xticks([x + 0.5 for x in range(len(names))], names, fontsize="small")
    ax.xaxis.tick_top()
    ax.set_yticks([y + 0.5 for y in range(len(results))],
                  [r.case.name for r in results], fontsize="small")
    ax.tick_params(length=0)
    for side in ax.spines.values():
        side.set_visible(False)
    ax.set_title(title, fontsize="medium", pad=24)
    fig.tight_layout()
    picture.save(fig, path)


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
                 f"suite{fault}{engine}: {LABELS[result]}")
        except ImportError as e:
            print(f"rig: no suite.png: {e} (Debian's python3-matplotlib)", file=sys.stderr)
        write_file(os.path.join(directory, "suite.html"),
                   suite_page(directory, results, args, result, why, f"suite{fault}{engine}"))
    except OSError as e:
        print(f"rig: cannot write the suite's report in {directory}: {e}", file=sys.stderr)
