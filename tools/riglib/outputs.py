"""The run's report beside its logs: verdict.json (every check with its
numbers and result) and junit.xml (one test case per check and per queue,
for CI systems)."""

import json
import os
import xml.etree.ElementTree as ET
from dataclasses import asdict

from .checks import ERROR, FAIL
from .files import write_file
from .keys import key_text

# The checks a wrong hash or queue fails, whose JUnit detail holds the
# diagnosis.
DIAGNOSED = ("routing", "per frame", "dump logs")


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
        "checks": [_check_doc(c) for c in verdict.checks],
        "queues": [asdict(q) for q in verdict.queues],
    }
    if verdict.diagnosis is not None:
        doc["diagnosis"] = asdict(verdict.diagnosis)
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
            "pool_socket": report.socket,
            "lcores": report.lcores,
            # The key and length the run was judged under, as rxfan's
            # report gives them (the first key of a run that changed it).
            "key": key_text(report.key).split(","),
            "hash_len": report.hash_len,
        })
    return doc


def _check_doc(c):
    """A check as verdict.json holds it; the run's messages only where it
    has any, so that a run without them keeps its file as it was."""
    doc = {**asdict(c), "queues": {str(q): w for q, w in sorted(c.queues.items())}}
    if not c.messages:
        del doc["messages"], doc["messages_more"]
    return doc


def check_detail(c, diagnosis=None):
    """A check's detail for JUnit: its numbers, the run's messages on it,
    and the diagnosis of a wrong hash under the checks it explains."""
    lines = [json.dumps(c.numbers, sort_keys=True), *c.messages]
    if c.messages_more:
        lines.append(f"({c.messages_more} more messages in rxfan.log)")
    if diagnosis is not None and c.name in DIAGNOSED and c.result == FAIL:
        lines.append(f"diagnosis: {diagnosis.text}")
    return "\n".join(lines)


def _case(parent, classname, name, result, message, detail, said=()):
    case = ET.SubElement(parent, "testcase", classname=classname, name=name)
    if result == FAIL:
        ET.SubElement(case, "failure", message=message).text = detail
    elif result == ERROR:
        ET.SubElement(case, "error", message=message).text = detail
    if said and result not in (FAIL, ERROR):
        ET.SubElement(case, "system-out").text = "\n".join(said)


def junit_suite(root, name, cases):
    suite = ET.SubElement(root, "testsuite", name=name, tests=str(len(cases)),
                          failures=str(sum(case[2] == FAIL for case in cases)),
                          errors=str(sum(case[2] == ERROR for case in cases)))
    for case in cases:
        _case(suite, *case)
    return suite


def junit_xml(verdict):
    root = ET.Element("testsuites", name="rig")
    junit_suite(root, "rig.checks", [
        ("rig.checks", c.name, c.result, c.summary, check_detail(c, verdict.diagnosis),
         c.messages) for c in verdict.checks])
    junit_suite(root, "rig.queues", [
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
