"""The verdict over the five checks: its exit status, its per-queue results
and the files drawn from it (verdict.json, junit.xml)."""

import json
import xml.etree.ElementTree as ET

import pytest

from riglib.checks import Check
from riglib.dumplogs import LogScan
from riglib.outputs import junit_xml, verdict_doc
from riglib.runlog import CardLog
from riglib.verdict import decide, lines
from rigtest import make_report

NAMES = ("routing", "delivery", "host-to-card", "card-to-host", "dump logs")


def verdict_of(results, blamed=None):
    checks = [Check(n, r, f"{n} said {r}", {"n": 1}, (blamed or {}).get(n, {}))
              for n, r in zip(NAMES, results)]
    return decide(checks, make_report(), [LogScan(q) for q in range(16)])


@pytest.mark.parametrize("results, status, second, last", [
    (["pass"] * 5, 0, "delivery:      pass  delivery said pass",
     "overall:       pass  all 5 checks passed"),
    (["pass", "fail", "pass", "fail", "pass"], 1, "delivery:      FAIL  delivery said fail",
     "overall:       FAIL  failed: delivery, card-to-host"),
    (["error", "fail", "pass", "pass", "pass"], 2, "delivery:      FAIL  delivery said fail",
     "overall:       NOT JUDGED  could not judge: routing; failed: delivery"),
])
def test_status_and_lines(results, status, second, last):
    v = verdict_of(results)
    assert v.status == status
    text = lines(v)
    assert (len(text), text[1], text[-1]) == (6, second, last)


def test_queue_results_and_junit():
    v = verdict_of(["fail", "pass", "pass", "pass", "fail"],
                   {"routing": {3: "rsscheck: t_res 7"}, "dump logs": {3: "short", 9: "partial"}})
    assert [(q.queue, q.why) for q in v.queues if q.result == "fail"] == \
        [(3, ["routing: rsscheck: t_res 7", "dump logs: short"]), (9, ["dump logs: partial"])]
    root = ET.fromstring(junit_xml(v))
    checks, queues = root.findall("testsuite")
    assert [c.get("name") for c in checks] == list(NAMES)
    assert (checks.get("tests"), checks.get("failures"), checks.get("errors")) == ("5", "2", "0")
    assert len(queues.findall("testcase")) == 16 and queues.get("failures") == "2"
    failed = {c.get("name"): c.find("failure").get("message")
              for c in queues if c.find("failure") is not None}
    assert failed == {"queue 03": "routing: rsscheck: t_res 7; dump logs: short",
                      "queue 09": "dump logs: partial"}


def test_unjudged_queues_are_errors():
    v = verdict_of(["error", "pass", "pass", "pass", "pass"])
    queues = ET.fromstring(junit_xml(v)).findall("testsuite")[1]
    assert queues.get("errors") == "16" and queues.get("failures") == "0"


def test_verdict_json():
    v = verdict_of(["pass", "fail", "pass", "pass", "pass"], {"delivery": {7: "empty"}})
    doc = json.loads(json.dumps(verdict_doc(v, CardLog(ring_room=512, dump_cap=1000))))
    assert (doc["result"], doc["exit_status"]) == ("fail", 1)
    assert doc["settings"]["ring_room"] == 512 and doc["settings"]["dump_cap"] == 1000
    assert [(c["name"], c["result"], c["numbers"]) for c in doc["checks"]][1] == \
        ("delivery", "fail", {"n": 1})
    assert doc["checks"][1]["queues"] == {"7": "empty"}
    assert doc["queues"][7]["result"] == "fail" and doc["queues"][6]["result"] == "pass"
    # With the report: the key and length judged under, as the report names them.
    report = make_report(key=(0x6D5A56DA, 0x255B0EC2, 0x4167253D, 0x43A38FB0), hash_len=64)
    settings = verdict_doc(v, CardLog(), report, 0.0)["settings"]
    assert (settings["key"], settings["hash_len"]) == \
        (["6d5a56da", "255b0ec2", "4167253d", "43a38fb0"], 64)


@pytest.mark.parametrize("name, shown, rest", [
    ("routing", True, "(1 more queues in rsscheck.out)"),
    ("per frame", True, "(1 more queues in verdict.json)"),
    ("only sent", True, "(1 more queues in verdict.json)"),
    ("delivery", False, None),
])
def test_first_failures_under_a_failing_line(name, shown, rest):
    """The checks whose queues each have a first failure of their own show
    it for the first three queues under their line; the others do not."""
    blamed = {q: f"first failure on {q}" for q in (2, 5, 9, 11)}
    checks = [Check(name, "fail", "failed", {}, blamed)]
    text = lines(decide(checks, make_report(), [LogScan(q) for q in range(16)]))
    under = [t.strip() for t in text[1:-1]]
    if shown:
        assert under == ["queue 2: first failure on 2", "queue 5: first failure on 5",
                         "queue 9: first failure on 9", rest]
    else:
        assert under == []
