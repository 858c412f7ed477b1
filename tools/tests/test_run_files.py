"""Reading what a run leaves: rxfan's report (read strictly, refused with
the field that is wrong), the rig's own Toeplitz against the published
vectors, the card's lines in rxfan.log, the dump logs record by record, and
the statistics screens."""

import ipaddress
import json
import os
import re

import pytest

from riglib import RigError
from riglib.dumplogs import scan_log
from riglib.report import SCHEMA, load_report, parse_report
from riglib.runlog import parse_card_log
from riglib.screens import parse_screens
from riglib.toeplitz import key_value, queue_of, reverse, toeplitz
from rigtest import ATTACH, TOP, checking_fields, report_json, screen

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
    # What a damaged or hand-made report may hold and rxfan never writes.
    ({"rxfan_report": True}, "rxfan_report is true, not 1"),
    ({"rxfan_report": 1.0}, "rxfan_report is 1.0, not 1"),
    ({"software__sent": 5.0}, "software.sent is 5.0, not a whole number"),
    ({"software__dropped": 1 << 64}, "software.dropped is 18446744073709551616, above a 64-bit"),
    ({"software__received": [0] * 7 + [False] + [0] * 8},
     "software.received[7] is false, not a whole number"),
    ({"card": [5, 0, 5, 0]}, "card is [5, 0, 5, 0], not an object"),
    ({"seconds": -1}, "seconds is -1, not a duration"),
    ({"settings__flows": 2}, "settings.flows is 2, but flows lists 1"),
    ({"settings__key": ["6d5a6d5a"] * 3}, "settings.key is"),
    ({"settings__hash_len": 80}, "settings.hash_len is 80, not 96 or 64"),
    ({"flows": [{"tuple": ["c0a80000", "c0a80001", "03e80050"], "queue": 0}]},
     "flows[0].queue is 0, but its tuple selects queue 7 under the report's key and hash "
     "length 96"),
    ({"flows": [{"tuple": ["c0a80000", "c0a80001", "03e80050"], "queue": 7,
                 "reverse_queue": 6}]}, "flows[0].reverse_queue is 6, but its tuple selects"),
    # The test flow goes to queue 11 under a key of four different words.
    ({"settings__key": ["01234567", "89abcdef", "fedcba98", "76543210"]},
     "flows[0].queue is 7, but its tuple selects queue"),
    ({"settings__hash_len": 64}, "flows[0].queue is 7, but its tuple selects queue"),
    ({"port": {"nb_rxd": 1024, "nb_txd": 1024, "driver": "net_null", "device": 0,
               "link_speed_mbps": None}}, "port.device is 0, not a string"),
    ({"port": {"nb_rxd": 1024}}, "port.nb_txd is missing"),
    ({"drain": {"seconds": 0.01, "settled": 1}}, "drain.settled is 1, not true or false"),
    # A newer rxfan's field is taken as it is, but no deeper than the schema.
    ({"newer": {"queues": [{"x": [[1]]}]}}, "arrays and objects nest more than 5 deep"),
])
def test_report_refused(fields, why):
    with pytest.raises(RigError, match="report.json: " + re.escape(why)):
        parse_report(report_json(**fields))


FAILURE = {"kind": "wrong_hash", "tuple": ["c0a80000", "c0a80001", "03e80050"], "queue": 7,
           "hash": "2e9cc3c7", "reverse_hash": "2e9cc3c7", "reported_hash": None,
           "expected_queues": [7, 7]}


def checking(**changes):
    """A report of rxfan --verify --capture with changes, as report_json's."""
    fields = checking_fields()
    fields["verify"]["first_failures"][7] = dict(FAILURE)
    for path, value in changes.items():
        if path in fields or path.startswith("settings__"):
            fields[path] = value
            continue
        node, *keys = path.split("__")
        node = fields[node]
        for k in keys[:-1]:
            node = node[int(k)] if isinstance(node, list) else node[k]
        last = int(keys[-1]) if isinstance(node, list) else keys[-1]
        if value is KeyError:
            del node[last]
        else:
            node[last] = value
    return report_json(**fields)


@pytest.mark.parametrize("changes, why", [
    ({"verify__checked": [0] * 15}, "verify.checked is not a list of 16 numbers"),
    ({"verify__wrong_hash__3": -2}, "verify.wrong_hash[3] is -2, not a whole number"),
    ({"verify__corrupt": KeyError}, "verify.corrupt is missing"),
    ({"verify__first_failures": [None] * 17}, "verify.first_failures is not a list of 16 entries"),
    ({"verify__first_failures__7__kind": "misroute"},
     'verify.first_failures[7].kind is "misroute", not "wrong_queue" or "wrong_hash" or '
     '"corrupt"'),
    ({"verify__first_failures__7__hash": "2E9CC3C7"},
     'verify.first_failures[7].hash is "2E9CC3C7", not an 8-digit lowercase hexadecimal word'),
    ({"verify__first_failures__7__expected_queues": [7]},
     "verify.first_failures[7].expected_queues is not two queues"),
    ({"verify__first_failures__7__queue": 16},
     "verify.first_failures[7].queue is 16, not a queue"),
    ({"capture__written": KeyError}, "capture.written is missing"),
    ({"capture__over_cap": {"7": 1}}, "capture.over_cap is not a list of 16 numbers"),
    ({"settings__capture": 5}, "settings.capture is 5, not a string"),
    ({"settings__verify": "yes"}, 'settings.verify is "yes", not true or false'),
    ({"settings__capture_max": 1.5}, "settings.capture_max is 1.5, not a whole number"),
])
def test_checking_report_refused(changes, why):
    with pytest.raises(RigError, match="report.json: " + re.escape(why)):
        parse_report(checking(**changes))


def test_checking_report_read():
    r = parse_report(checking(verify__first_failures__7__reported_hash="ae9cc3c7"))
    assert (r.capture_dir, r.capture_max, r.capture["written"][7], r.verify["checked"][7]) == \
        ("/run/x/host", 1000000, 5, 5)
    assert r.verify["first_failures"][7]["reported_hash"] == 0xAE9CC3C7
    assert r.verify["first_failures"][6] is None
    off = parse_report(report_json(settings__verify=False, settings__capture=None,
                                   capture=None, verify=None))
    assert (off.capture, off.verify, off.capture_dir) == (None, None, None)


def with_text(old, new):
    text = report_json()
    assert old in text
    return text.replace(old, new, 1)


# Damage that only the text can carry: what json.dumps never writes.
@pytest.mark.parametrize("text, why", [
    (with_text('"sent": 5', '"sent": 0, "sent": 5'), 'the key "sent" appears twice'),
    (with_text('"card": {', '"card": {"h2c_packet": 7}, "card": {'), 'the key "card" appears twice'),
    (with_text('"seconds": 1.0', '"seconds": NaN'), "NaN is not a number"),
    (with_text('"seconds": 1.0', '"seconds": Infinity'), "Infinity is not a number"),
    (with_text('"seconds": 1.0', '"seconds": 1e999'), "1e999 is not a finite number"),
    ("[" * 200000 + "]" * 200000, "arrays and objects nest more than 5 deep"),
    (with_text('"flows": [', '"x": ' + "[" * 5000 + "]" * 5000 + ', "flows": ['),
     "arrays and objects nest more than 5 deep"),
])
def test_report_text_refused(text, why):
    with pytest.raises(RigError, match="^report.json: " + re.escape(why)):
        parse_report(text)


def test_report_fields_read_as_they_stand():
    """An older rxfan's report (no key, length, reverse queues, port or
    drain) and a newer one's fields the rig does not know are both judged;
    brackets inside a string are no nesting."""
    newer = json.loads(report_json(settings__key=["6d5a6d5a"] * 4, settings__hash_len=96))
    newer["flows"][0]["reverse_queue"] = 7
    newer.update(port={"nb_rxd": 512, "nb_txd": 1024, "driver": "net_qdma", "device": "x",
                       "link_speed_mbps": None},
                 drain=None, newer={"dir": "[[[[[[[", "queues": [{"records": [3]}]})
    for text in (report_json(), json.dumps(newer)):
        r = parse_report(text)
        assert (r.sent, r.flows, r.key, r.hash_len) == \
            (5, [(("c0a80000", "c0a80001", "03e80050"), 7)], (0x6D5A6D5A,) * 4, 96)
    assert SCHEMA.depth == 5


def published_vectors():
    with open(os.path.join(TOP, "tests", "data", "toeplitz-ipv4.tsv")) as f:
        for line in f:
            if not line.startswith("#"):
                src, dst, sport, dport, h64, h96 = line.split()
                yield ((int(ipaddress.IPv4Address(src)), int(ipaddress.IPv4Address(dst)),
                        int(sport) << 16 | int(dport)), int(h64, 16), int(h96, 16))


# The published key's first 16 bytes: the 96-bit input draws on no more.
PUBLISHED_KEY = key_value((0x6D5A56DA, 0x255B0EC2, 0x4167253D, 0x43A38FB0))


@pytest.mark.parametrize("words, h64, h96", list(published_vectors()))
def test_toeplitz_published_vectors(words, h64, h96):
    assert (toeplitz(words, PUBLISHED_KEY, 64), toeplitz(words, PUBLISHED_KEY, 96)) == (h64, h96)


def test_toeplitz_symmetric_key():
    key = key_value((0x6D5A6D5A,) * 4)
    for words, _, _ in published_vectors():
        assert toeplitz(words, key) == toeplitz(reverse(words), key)
    assert queue_of((0xC0A80000, 0xC0A80001, 0x03E80050), key) == 7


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


@pytest.mark.parametrize("counts", [("900", "885", "884"), ("900", "880", "901")])
def test_card_log_line_side_that_cannot_be(counts):
    text = LINE.replace("900", counts[0]).replace("880", counts[1]).replace("884", counts[2])
    with pytest.raises(RigError, match=f"line-side line cannot be: {counts[1]} frames by the "
                                       f"c2h error read, {counts[2]} by the later c2h packet "
                                       f"read, {counts[0]} injected"):
        parse_card_log(ATTACH + text)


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
