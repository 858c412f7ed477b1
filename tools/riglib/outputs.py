"""The run's report beside its logs: verdict.json (every check with its
numbers and result) and junit.xml (one test case per check and per queue,
for CI systems)."""

import json
import os
import xml.etree.ElementTree as ET
from dataclasses import asdict

from .checks import ERROR, FAIL
from .files import write_file


def verdict_doc(verdict, card_log, report=None, budget_pct=None):
    doc = {
        "rig_verdict": 1,
        "result": verdict.result,
        "exit_status": verdict.status,
        "settings": {
            "ring_room": card_log.ring_room,
            "ring_room_from": card_log.ring_room_from,
            "dump_cap": card_log.dump_cap,
            "fault": card_log.fault,
            "line_side": {"injected": card_log.injected, "low": card_log.line_low,
                          "high": card_log.line_high},
        },
        "checks": [{**asdict(c), "queues": {str(q): w for q, w in sorted(c.queues.items())}}
                   for c in verdict.checks],
        "queues": [asdict(q) for q in verdict.queues],
    }
    if report is not None:
        doc["settings"].update({
            "c2h_error_budget_pct": budget_pct,
            "closed_loop": report.closed_loop,
            "idle": report.idle["mode"] if report.idle else None,
            "window": report.window,
            "rate": report.rate,
            "verify": report.verify is not None,
            "capture": report.capture is not None,
            "capture_max": report.capture_max,
            "drain": report.drain,
            "line_side_flows": card_log.line_flows,
        })
    return doc


def _case(parent, classname, name, result, message, detail):
    case = ET.SubElement(parent, "testcase", classname=classname, name=name)
    if result == FAIL:
        ET.SubElement(case, "failure", message=message).text = detail
    elif result == ERROR:
        ET.SubElement(case, "error", message=message).text = detail


def _suite(root, name, cases):
    suite = ET.SubElement(root, "testsuite", name=name, tests=str(len(cases)),
                          failures=str(sum(r == FAIL for _, _, r, _, _ in cases)),
                          errors=str(sum(r == ERROR for _, _, r, _, _ in cases)))
    for case in cases:
        _case(suite, *case)
    return suite


def junit_xml(verdict):
    root = ET.Element("testsuites", name="rig")
    _suite(root, "rig.checks", [
        ("rig.checks", c.name, c.result, c.summary,
         json.dumps(c.numbers, sort_keys=True)) for c in verdict.checks])
    _suite(root, "rig.queues", [
        ("rig.queues", f"queue {q.queue:02d}", q.result,
         "; ".join(q.why) or "not judged",
         f"received {q.received}, records {q.records}, flows {q.flows}")
        for q in verdict.queues])
    ET.indent(root)
    return ET.tostring(root, encoding="unicode", xml_declaration=True) + "\n"


def write_outputs(directory, verdict, card_log, report=None, budget_pct=None):
    write_file(os.path.join(directory, "verdict.json"),
               json.dumps(verdict_doc(verdict, card_log, report, budget_pct), indent=1) + "\n")
    write_file(os.path.join(directory, "junit.xml"), junit_xml(verdict))
