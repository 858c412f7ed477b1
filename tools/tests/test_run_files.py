"""Reading what a run leaves: rxfan's report (refused with the field that is
wrong), the card's lines in rxfan.log, the dump logs record by record, and
the statistics screens."""

import re

import pytest

from riglib import RigError
from riglib.dumplogs import scan_log
from riglib.report import load_report, parse_report
from riglib.runlog import parse_card_log
from riglib.screens import parse_screens
from rigtest import ATTACH, report_json, screen

GOOD = b"c0a80000c0a8000103e80050\n"


def test_report_fields():
    r = parse_report(report_json())
    assert (r.sent, r.received[7], r.h2c_packet, r.flows) == \
        (5, 5, 5, [(("c0a80000", "c0a80001", "03e80050"), 7)])


@pytest.mark.parametrize("fields, why", [
    ({"rxfan_report": 2}, "rxfan_report is 2, not 1"),
    ({"software__received": [0] * 15}, "software.received is not a list of 16 numbers"),
    ({"software__sent": -1}, "software.sent is -1, not a whole number"),
    ({"software__sent": True}, "software.sent is true, not a whole number"),
    ({"software__sent": KeyError}, "software.sent is missing"),
    ({"card__c2h_packet": 1 << 32}, "card.c2h_packet is 4294967296, above a 32-bit counter"),
    ({"card__h2c_error": "0"}, "card.h2c_error is \"0\", not a whole number"),
    ({"card": KeyError}, "card is missing"),
    ({"flows": []}, "flows is not a list of flows"),
    ({"flows": [{"tuple": ["C0A80000", "c0a80001", "03e80050"], "queue": 7}]},
     "flows[0].tuple is"),
    ({"flows": [{"tuple": ["c0a80000", "c0a80001", "03e80050"], "queue": 16}]},
     "flows[0].queue is 16, not a queue"),
    ({"seconds": "5"}, "seconds is \"5\", not a duration"),
])
def test_report_refused(fields, why):
    with pytest.raises(RigError, match="report.json: " + re.escape(why)):
        parse_report(report_json(**fields))


@pytest.mark.parametrize("text, why", [
    (None, "no report: .*report.json does not exist"),
    ("", "is not JSON"),
    (report_json()[:40], "is not JSON"),
    ("[1, 2]", "rxfan_report is missing"),
])
def test_report_missing_or_not_json(tmp_path, text, why):
    path = tmp_path / "report.json"
    if text is not None:
        path.write_text(text)
    with pytest.raises(RigError, match=why):
        load_report(path)


LINE = ("cardsim: line side: 900 frames injected; 880 of them by the last read of the "
        "c2h error counter, 884 by the last read of the c2h packet counter\n")


@pytest.mark.parametrize("text, want", [
    ("", (1024, None, None, 0, 0, 0)),                    # a real card says nothing
    (ATTACH, (512, 1000, "drop:7", 0, 0, 0)),
    (ATTACH.replace("/tmp/x", "off").replace("fault drop:7", "fault none"),
     (512, 0, "none", 0, 0, 0)),
    ("EAL: x\n" + ATTACH + "RXFAN: y\n" + LINE, (512, 1000, "drop:7", 900, 880, 884)),
])
def test_card_log(text, want):
    log = parse_card_log(text)
    assert (log.ring_room, log.dump_cap, log.fault, log.injected, log.line_low,
            log.line_high) == want


@pytest.mark.parametrize("data, records, partial, bad", [
    (b"", 0, 0, None),
    (GOOD * 3, 3, 0, None),
    (GOOD * 3 + GOOD[:10], 3, 10, None),                   # cut short at the end
    (GOOD + GOOD.upper() + GOOD, 3, 0, 1),                 # uppercase digits
    (GOOD * 2 + GOOD[:24] + b"\r", 3, 0, 2),               # wrong end of record
    (GOOD + b"c0a80000c0a8000103e8005\n\n", 2, 0, 1),      # a digit short, a line feed long
    (GOOD * 70000 + b"g" + GOOD[1:], 70001, 0, 70000),     # past the first read
    (GOOD + b" 0a80000c0a8000103e80050\n", 2, 0, 1),
])
def test_scan_log(tmp_path, data, records, partial, bad):
    path = tmp_path / "dump_log_7"
    path.write_bytes(data)
    scan = scan_log(path, 7)
    assert (scan.records, scan.partial, scan.bad_record) == (records, partial, bad)


def test_scan_log_missing(tmp_path):
    assert not scan_log(tmp_path / "dump_log_0", 0).exists


def test_screens():
    data = b"start-up\n" + screen(10, 4) + screen(20, 9) + b"Signal 2" + screen(30, 15)[:-60]
    got = parse_screens(data)
    assert [(s.sent, s.received, s.per_queue[7], s.h2c_packet) for s in got] == \
        [(10, 4, 4, 10), (20, 9, 9, 20)]
