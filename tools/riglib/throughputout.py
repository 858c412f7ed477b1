"""The throughput search's outputs for a person and for CI: one table of
trials, throughput.json (the result and every trial), junit.xml (a test
case per trial and one for the result), throughput.png (received
against offered, and the loss, per trial) and throughput.html (the table,
the picture and the search's facts on one page), all drawn from the
trials."""

import json
import os
import sys
import textwrap
import time
import xml.etree.ElementTree as ET
from dataclasses import asdict

from . import picture
from .checks import ERROR, FAIL, PASS
from .files import write_file
from .outputs import junit_suite
from .page import Cell, results_page
from .runpage import host_cpus, rig_command, rig_version

LABELS = {PASS: "pass", FAIL: "FAIL", ERROR: "NOT JUDGED"}
WHY_WIDTH = 90      # characters of a trial's reason in the table
TITLE_WIDTH = 110   # characters of a line of the picture's title
OUTPUTS = ("throughput.json", "junit.xml", "throughput.png", "throughput.html")
RESULT_OF_STATUS = {0: PASS, 1: FAIL, 2: ERROR}


def _short(text):
    return text if len(text) <= WHY_WIDTH else text[:WHY_WIDTH - 3] + "..."


def table(trials):
    head = ("trial", "asked Mpps", "offered Mpps", "sent", "received", "loss", "c2h errors",
            "frames", "result", "why")
    rows = [(str(t.number), f"{t.asked_pps / 1e6:.3f}", f"{t.offered_pps / 1e6:.3f}",
             str(t.sent), str(t.received), f"{t.lost} ({t.loss_pct:.3f}%)", str(t.c2h_error),
             LABELS[t.frames], LABELS[t.result], _short(t.why)) for t in trials]
    widths = [max(len(row[i]) for row in [head, *rows]) for i in range(len(head) - 1)]
    return [("  ".join(f"{v:<{w}}" for v, w in zip(row, widths)) + "  " + row[-1]).rstrip()
            for row in [head, *rows]]


def throughput_doc(trials, best, line_pps, line_gbps, held, line, status):
    return {
        "rig_throughput": 1,
        "exit_status": status,
        "summary": line,
        "line_rate": {"gbps": line_gbps, "pps": line_pps},
        "throughput_pps": round(best.offered_pps) if best else None,
        "share_of_line_pct": round(100 * best.offered_pps / line_pps, 3) if best else None,
        "limited_by": held,
        "trials": [asdict(t) for t in trials],
    }


def junit_xml(trials, best, line, status):
    root = ET.Element("testsuites", name="rig throughput")
    cases = [("rig.throughput.trials", f"trial {t.number:02d} at {t.asked_pps} pps", t.result,
              t.why or LABELS[t.result],
              f"offered {t.offered_pps:.0f} pps, sent {t.sent}, received {t.received}, "
              f"lost {t.lost}, c2h error {t.c2h_error}, frames {t.frames}, in {t.directory}")
             for t in trials]
    # A trial that fails at a rate above the throughput is what the search
    # is for: only its frames failing, or not being judged, fails CI.
    cases = [(c, n, r if r == ERROR or t.frames != PASS else PASS, m, d)
             for (c, n, r, m, d), t in zip(cases, trials)]
    result = ERROR if status == 2 else FAIL if status else PASS
    cases.append(("rig.throughput", "throughput", result, line, line))
    junit_suite(root, "rig.throughput", cases)
    ET.indent(root)
    return ET.tostring(root, encoding="unicode", xml_declaration=True) + "\n"


def draw(path, trials, line_pps, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, (rates, loss) = plt.subplots(1, 2, figsize=(10, 3.6), dpi=80)
    mpps = [t.offered_pps / 1e6 for t in trials]
    got = [t.received / t.sent * t.offered_pps / 1e6 if t.sent else 0 for t in trials]
    colours = ["green" if t.result == PASS else "red" for t in trials]
    top = max([line_pps / 1e6, *mpps, *got, 0.001]) * 1.1
    rates.plot([0, top], [0, top], color="lightgray", label="no loss")
    rates.scatter(mpps, got, c=colours, zorder=3)
    for t, x, y in zip(trials, mpps, got):
        rates.annotate(str(t.number), (x, y), textcoords="offset points", xytext=(4, -10),
                       fontsize="x-small")
    rates.axvline(line_pps / 1e6, color="gray", linestyle="--", label="line rate")
    rates.set_xlim(0, top)
    rates.set_ylim(0, top)
    rates.set_xlabel("offered, Mpps")
    rates.set_ylabel("received, Mpps")
    rates.set_title("received against offered (trial numbers)")
    rates.legend(fontsize="small", loc="upper left")
    loss.bar([str(t.number) for t in trials], [t.loss_pct for t in trials], color=colours)
    loss.set_xlabel("trial")
    loss.set_ylabel("loss, % of the frames sent")
    loss.set_title("loss per trial (green: passed)")
    fig.suptitle(title, fontsize="medium")
    fig.tight_layout()
    picture.save(fig, path)


def page(directory, trials, best, line_pps, line_gbps, held, line, status):
    """throughput.html: the result line, the trials with each one's verdict,
    throughput.png and the search's facts."""
    head = ["trial", "asked Mpps", "offered Mpps", "sent", "received", "loss", "c2h errors",
            "frames", "result", "why"]
    rows = [[t.number, f"{t.asked_pps / 1e6:.3f}", f"{t.offered_pps / 1e6:.3f}", t.sent,
             t.received, f"{t.lost} ({t.loss_pct:.3f}%)", t.c2h_error,
             Cell(LABELS[t.frames], t.frames), Cell(LABELS[t.result], t.result), t.why]
            for t in trials]
    facts_of = [
        ("command", rig_command()),
        ("line rate", f"{line_gbps:g} Gb/s, {line_pps / 1e6:.3f} Mpps"),
        ("throughput", f"{best.offered_pps / 1e6:.3f} Mpps" if best else "none"),
        ("limited by", held),
        ("host CPUs", host_cpus()),
        ("rig", rig_version()),
        ("page written", time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime())),
    ]
    return results_page("throughput", RESULT_OF_STATUS.get(status, ERROR),
                        [("Trials", head, rows, "trials")],
                        [("Received against offered", os.path.join(directory, "throughput.png"))],
                        facts_of, said=line)


def write_outputs(directory, trials, best, line_pps, line_gbps, held, line, status):
    try:
        write_file(os.path.join(directory, "throughput.json"),
                   json.dumps(throughput_doc(trials, best, line_pps, line_gbps, held, line,
                                             status), indent=1) + "\n")
        write_file(os.path.join(directory, "junit.xml"), junit_xml(trials, best, line, status))
        try:
            draw(os.path.join(directory, "throughput.png"), trials, line_pps,
                 textwrap.fill(line, TITLE_WIDTH))
        except ImportError as e:
            print(f"rig: no throughput.png: {e} (Debian's python3-matplotlib)", file=sys.stderr)
        write_file(os.path.join(directory, "throughput.html"),
                   page(directory, trials, best, line_pps, line_gbps, held, line, status))
    except OSError as e:
        print(f"rig: cannot write the search's report in {directory}: {e}", file=sys.stderr)
