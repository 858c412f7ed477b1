"""The checks of the frames on hand-made reports and log scans: rxfan's check
of every frame, each flow reaching the host both ways and the c2h error
budget, only tuples sent in any log, rxfan's own logs, the card's logs when
not written or failed by rsscheck, the card-to-host rule after a drain, and
the line side as the judge takes it from the card's log."""

import pytest

from riglib import RigError, checks, frame_checks, judge
from riglib.dumplogs import LogScan, record_of, scan_log
from riglib.frame_checks import LineSide
from riglib.judge import budget_for
from riglib.facts import FRAME_SHAPES
from riglib.lineflows import MOST_READ
from riglib.report import CAPTURE_COUNTS, SHOULD_DROP, VERIFY_COUNTS
from riglib.runlog import CardLog
from riglib.screens import Screen
from riglib.toeplitz import reverse
from rigtest import counts_of, make_report, per_queue

TEST_FLOW = ("c0a80000", "c0a80001", "03e80050")
FWD, REV = b"c0a80000c0a8000103e80050", b"c0a80001c0a80000005003e8"
OTHER_FLOW = ("c0a80002", "c0a80003", "03e90050")   # selects queue 3 both ways
FWD3, REV3 = b"c0a80002c0a8000303e90050", b"c0a80003c0a80002005003e9"
TWO_FLOWS = [(TEST_FLOW, 7), (OTHER_FLOW, 3)]
W = 1 << 32


def verified(received, **changes):
    """rxfan's verify counts of a run that checked every frame received."""
    v = counts_of(VERIFY_COUNTS, **{"checked": received, **changes})
    v["first_failures"] = [None] * 16
    return v


WRONG_HASH = {"kind": "wrong_hash", "tuple": (0xC0A80000, 0xC0A80001, 0x03E80050), "queue": 7,
              "hash": 0x1234, "reverse_hash": 0x1234, "reported_hash": 0x80001234,
              "expected_queues": [7, 7]}


@pytest.mark.parametrize("changes, first, result, blamed, said", [
    ({}, None, "pass", {}, "every frame received checked (10)"),
    ({"wrong_queue": per_queue(q7=2)}, None, "fail", {7: "2 wrong queue"},
     "2 wrong queue, 0 wrong hash, 0 corrupt of 10 frames checked, on queue 7"),
    ({"wrong_hash": per_queue(q7=1)}, WRONG_HASH, "fail",
     {7: "1 wrong hash; first: wrong hash c0a80000 c0a80001 03e80050 on queue 7, hash 00001234 "
         "(reverse 00001234), reported 80001234, its queues 7 and 7"}, "1 wrong hash"),
    ({"corrupt": per_queue(q7=3)}, None, "fail", {7: "3 corrupt"}, "3 corrupt"),
    # A card that reports no hash is said, not failed.
    ({"no_hash": per_queue(q7=10)}, None, "pass", {}, "the card reports no hash"),
    ({"no_hash": per_queue(q7=4)}, None, "pass", {},
     "the card reported no hash with 4 frames (40.00%)"),
    # Tuples that are not rxfan's are for the only-sent check.
    ({"foreign": per_queue(q7=10), "no_tuple": per_queue(q7=1)}, None, "pass", {}, "checked"),
    ({"checked": per_queue(q7=9)}, None, "fail", {7: "checked 9 of 10 frames received"}, ""),
    ({"checked": per_queue(q7=11)}, None, "fail", {7: "checked 11 of 10 frames received"}, ""),
])
def test_per_frame(changes, first, result, blamed, said):
    v = verified(per_queue(q7=10), **changes)
    v["first_failures"][7] = first
    c = frame_checks.per_frame(make_report(sent=10, verify=v))
    assert c.result == result, c.summary
    assert c.queues == blamed
    assert said in c.summary
    assert c.numbers["covered"] == sum(v["checked"])


def by_shape(**failed):
    """rxfan's counts by shape of 10 frames checked on queue 7, 4 TCP and 6
    VLAN, with the failures named, as shape_count=n."""
    shapes = {name: dict.fromkeys(VERIFY_COUNTS + (SHOULD_DROP,), 0) for name in FRAME_SHAPES}
    shapes["tcp"]["checked"], shapes["vlan"]["checked"] = 4, 6
    for key, n in failed.items():
        shape, count = key.split("_", 1)
        shapes[shape][count] = n
    return shapes


@pytest.mark.parametrize("changes, shapes, result, said", [
    ({}, by_shape(), "pass", "every frame received checked (10; by shape: tcp 4, vlan 6)"),
    ({"wrong_queue": per_queue(q7=5)}, by_shape(vlan_wrong_queue=5), "fail",
     "on queue 7; by shape: vlan: 5 wrong queue of 6"),
    ({"should_have_been_dropped": per_queue(q7=2)}, by_shape(tcp_should_have_been_dropped=2),
     "fail", "0 corrupt, 2 should have been dropped of 10 frames checked, on queue 7; by shape: "
             "tcp: 2 should have been dropped of 4"),
])
def test_per_frame_by_shape(changes, shapes, result, said):
    """A run of several frame shapes (--frames): the line gives them."""
    v = verified(per_queue(q7=10), **changes)
    v[SHOULD_DROP] = changes.get(SHOULD_DROP, per_queue())
    v["shapes"] = shapes
    c = frame_checks.per_frame(make_report(sent=10, verify=v))
    assert c.result == result, c.summary
    assert said in c.summary, c.summary
    assert c.numbers["shapes"] == shapes


def seen_scans(*records, foreign=None):
    """Scans of 16 logs: queue 7's holds records, queue 3's those of the
    other flow; foreign: {queue: count} of records of tuples not sent."""
    scans = [LogScan(q) for q in range(16)]
    for r in records:
        scans[3 if r in (FWD3, REV3) else 7].seen.add(r)
        scans[3 if r in (FWD3, REV3) else 7].records += 1
    for q, n in (foreign or {}).items():
        scans[q].foreign, scans[q].first_foreign = n, (0, "c0a80000c0a8000103e80051")
    return scans


# 3,003,392 frames taken, 3,010 delivered, the rest counted as dropped.
MOSTLY_DROPPED = dict(c2h_packet=3010, c2h_error=3003392 - 3010)


@pytest.mark.parametrize("records, counters, budget, result, blamed, said", [
    ((FWD, REV, FWD3, REV3), {}, 5, "pass", {}, "all 4 directions of 2 flows reached the host"),
    # One way of a flow dropped: named, and blamed on the queue it selects.
    ((FWD, REV, FWD3), {}, 5, "fail", {3: "never reached the host: flow 1 reverse "
                                          "(c0a80003c0a80002005003e9)"},
     "1 of 4 flow directions never reached the host: flow 1 reverse"),
    ((FWD, FWD3), {}, 5, "fail", {7: "never reached the host: flow 0 reverse "
                                     "(c0a80001c0a80000005003e8)", 3: "flow 1 reverse"},
     "2 of 4 flow directions"),
    ((FWD, REV, FWD3, REV3), MOSTLY_DROPPED, 5, "fail", {},
     "c2h error 3000382 of 3003392 frames the card delivered or dropped (99.90%), above the "
     "budget of 5%"),
    ((FWD, REV, FWD3, REV3), dict(c2h_packet=95, c2h_error=5), 5, "pass", {},
     "(5.00%), within 5%"),
    ((FWD, REV, FWD3, REV3), dict(c2h_packet=9499, c2h_error=501), 5, "fail", {}, "above"),
    ((FWD, REV, FWD3, REV3), dict(c2h_packet=9499, c2h_error=501), 5.5, "pass", {}, "within 5.5%"),
    ((FWD, REV, FWD3, REV3), dict(c2h_packet=10, c2h_error=1), 0, "fail", {}, "above"),
])
def test_completeness(records, counters, budget, result, blamed, said):
    r = make_report(sent=100, received=per_queue(q7=50, q3=50), flows=TWO_FLOWS, **counters)
    c = frame_checks.completeness(r, seen_scans(*records), budget, "host's logs")
    assert c.result == result, c.summary
    assert set(c.queues) == set(blamed)
    for q, why in blamed.items():
        assert why in c.queues[q]
    assert said in c.summary


# A closed loop's budget of 0 with a line side of 300 frames by the counter
# read: c2h errors up to the line side's frames the host did not receive are
# not held against the card; one more, or a run without rxfan's check of
# every frame (which tells the line side's frames apart), fails.
@pytest.mark.parametrize("c2h_error, injected, foreign, verify, result, said", [
    (100, 300, 200, True, "pass", "of which up to 100 the line side's frames the host did not "
                                  "receive, which no window holds back: 0.00% beyond them"),
    (101, 300, 200, True, "fail", "above the budget of 0%"),
    (40, 300, 200, True, "pass", "of which up to 40 the line side's"),
    (100, 0, 0, True, "fail", "above the budget of 0%"),
    (100, 300, 200, False, "fail", "above the budget of 0%"),
])
def test_completeness_leaves_the_line_sides_losses_to_it(c2h_error, injected, foreign, verify,
                                                         result, said):
    r = make_report(sent=100, received=per_queue(q7=50, q3=50), flows=TWO_FLOWS,
                    c2h_packet=10000, c2h_error=c2h_error)
    r.verify = counts_of(VERIFY_COUNTS, foreign=per_queue(q5=foreign)) if verify else None
    c = frame_checks.completeness(r, seen_scans(FWD, REV, FWD3, REV3), 0, "host's logs",
                                  line_injected=injected)
    assert c.result == result, c.summary
    assert said in c.summary, c.summary


def test_completeness_on_reverse_queues_and_on_empty_logs():
    # Under a key that is not symmetric the reverse selects another queue.
    r = make_report(sent=10, received=per_queue(q7=10), flows=[(TEST_FLOW, 7)],
                    reverse_queues=[11])
    c = frame_checks.completeness(r, seen_scans(FWD), 5, "host's logs")
    assert (c.result, list(c.queues)) == ("fail", [11])
    # Logs with no record of what was received (not written, or lost to a
    # full disk) show no flow: said, and the budget still judged.
    no_logs = [LogScan(q, exists=False) for q in range(16)]
    c = frame_checks.completeness(r, no_logs, 5, "card's logs")
    assert c.result == "pass" and c.summary.startswith(
        "the flows cannot be looked for: no records in the card's logs of the 10 frames "
        "received; c2h error 0")
    r.c2h_error = 10
    c = frame_checks.completeness(r, no_logs, 5, "card's logs")
    assert c.result == "fail" and c.summary.endswith("above the budget of 5%; the flows cannot "
                                                     "be looked for: no records in the card's "
                                                     "logs of the 10 frames received")


LINE_KNOWN = LineSide(True, frozenset({b"0a0000010a00000201bb1f90"}))


@pytest.mark.parametrize("host, card, verify, line, result, blamed, said", [
    ({}, {}, {}, LineSide(), "pass", {}, "every tuple is one of rxfan's flows"),
    ({5: 1301}, {}, {}, LineSide(), "fail",
     {5: "host's logs: 1301 records of tuples never sent, first record 0: c0a80000"},
     "1301 records of tuples never sent in the host's logs (queue 5)"),
    ({}, {2: 3, 9: 1}, {}, LineSide(), "fail", {2: "card's logs: 3 records", 9: "card's logs"},
     "4 records of tuples never sent in the card's logs (queues 2, 9)"),
    # The line side's tuples were drawn again: what is left is still not sent.
    ({5: 2}, {}, {}, LINE_KNOWN, "fail", {5: "2 records"}, "never sent"),
    ({}, {}, {}, LINE_KNOWN, "pass", {}, "rxfan's flows or the line side's"),
    # A line side whose flows cannot be drawn again: taken for its tuples, counted.
    ({5: 7}, {5: 7}, {"foreign": per_queue(q5=7)}, LineSide(True), "pass", {},
     "14 records taken for the line side's"),
    ({}, {}, {"foreign": per_queue(q4=2)}, LineSide(), "fail",
     {4: "2 frames of tuples none of rxfan's flows"}, "(rxfan's check)"),
    ({}, {}, {"foreign": per_queue(q4=2)}, LINE_KNOWN, "pass", {}, "records and frames checked"),
    ({}, {}, {"no_tuple": per_queue(q6=1)}, LINE_KNOWN, "fail",
     {6: "1 frame with no flow tuple"}, "1 frame with no flow tuple (rxfan's check)"),
])
def test_only_sent(host, card, verify, line, result, blamed, said):
    r = make_report(sent=10, verify=verified(per_queue(q7=10), **verify))
    c = frame_checks.only_sent(r, [("host's logs", seen_scans(FWD, foreign=host)),
                                   ("card's logs", seen_scans(FWD, foreign=card))], line)
    assert c.result == result, c.summary
    assert set(c.queues) == set(blamed)
    for q, why in blamed.items():
        assert why in c.queues[q]
    assert said in c.summary


def captured(received, **changes):
    changes.setdefault("written", received)
    return counts_of(CAPTURE_COUNTS, **changes)


@pytest.mark.parametrize("changes, scan, result, blamed", [
    ({}, {}, "pass", {}),
    ({}, {"records": 9}, "fail", {7: "host's dump_log_7: 9 records, rxfan wrote 10"}),
    ({}, {"records": 11}, "fail", {7: "host's dump_log_7: 11 records, rxfan wrote 10"}),
    ({"written": per_queue(q7=8), "write_errors": per_queue(q7=2)}, {"records": 8}, "fail",
     {7: "2 records lost to a write error"}),
    ({"written": per_queue(q7=6), "not_captured": per_queue(q7=3), "no_tuple": per_queue(q7=1)},
     {"records": 6}, "pass", {}),
    ({"written": per_queue(q7=6), "over_cap": per_queue(q7=3)}, {"records": 6}, "fail",
     {7: "add up to 9, received 10"}),
    ({"no_tuple": per_queue(q7=1)}, {}, "fail", {7: "add up to 11, received 10"}),
    ({}, {"exists": False}, "fail", {7: "host's dump_log_7 is missing"}),
    ({}, {"partial": 4}, "fail", {7: "ends in a partial record of 4 bytes"}),
    ({}, {"bad_record": 2}, "fail", {7: "record 2 is malformed"}),
])
def test_host_logs(changes, scan, result, blamed):
    received = per_queue(q7=10)
    r = make_report(sent=10, received=received, capture=captured(received, **changes),
                    capture_max=1000)
    scans = [LogScan(q, records=received[q]) for q in range(16)]
    for name, value in scan.items():
        setattr(scans[7], name, value)
    c = frame_checks.host_logs(r, scans)
    assert c.result == result, c.summary
    assert set(c.queues) == set(blamed)
    for q, why in blamed.items():
        assert why in c.queues[q]


def test_host_logs_says_what_was_not_written():
    received = per_queue(q7=10)
    r = make_report(sent=10, received=received, capture_max=4, capture=captured(
        received, written=per_queue(q7=4), over_cap=per_queue(q7=5),
        not_captured=per_queue(q7=1)))
    c = frame_checks.host_logs(r, [LogScan(q, records=4 if q == 7 else 0) for q in range(16)])
    assert c.result == "pass"
    assert c.summary == ("4 records, one per frame received but 5 past the cap of 4 and 1 not "
                         "captured for want of a free block")


SETTLED = {"seconds": 0.03, "settled": True}


# The counters of a run after a drain; the line side's frames injected,
# and its share by the c2h error read (low, A) and the c2h packet read (high, B).
@pytest.mark.parametrize("c2h, received, drain, injected, low, high, result, said", [
    (1000, 1000, SETTLED, 0, 0, 0, "pass",
     "after a settled drain received 1000 - c2h packet 1000 = 0"),
    # Counted as delivered, never delivered: within the rings' slack before.
    (6000, 1000, SETTLED, 0, 0, 0, "fail", "= -5000, expected 0"),
    (1000, 999, SETTLED, 0, 0, 0, "fail", "expected 0"),
    # The host may take the line side's frames injected after the read, and
    # leave in the rings those that came after it stopped polling.
    (1000, 1040, SETTLED, 1100, 1050, 1050, "pass",
     "up to the line side's 50 more after the counters were read or 1050 fewer still in the "
     "rings"),
    (1000, 1051, SETTLED, 1100, 1050, 1050, "fail",
     "= 51, expected 0, up to the line side's 50 more"),
    (2050, 1000, SETTLED, 1100, 1050, 1050, "pass", "= -1050"),
    (2051, 1000, SETTLED, 1100, 1050, 1050, "fail", "= -1051, expected 0"),
    # The reads apart (A 100, B 150 of 200 injected): frames came after the
    # read past B, and at most B still sit in the rings.
    (1000, 1050, SETTLED, 200, 100, 150, "pass", "up to the line side's 50 more"),
    (1000, 1051, SETTLED, 200, 100, 150, "fail", "= 51, expected 0"),
    (1150, 1000, SETTLED, 200, 100, 150, "pass", "= -150"),
    (1151, 1000, SETTLED, 200, 100, 150, "fail", "= -151, expected 0"),
    (20000, 20000 - 16384, SETTLED, 20000, 20000, 20000, "pass",
     "16384 fewer still in the rings"),
    (20000, 20000 - 16385, SETTLED, 20000, 20000, 20000, "fail", "expected 0"),
    (5, W + 5, SETTLED, 0, 0, 0, "pass", "= 0"),                   # received past 2^32
    # A drain asked for that did not settle: the frames unaccounted for.
    (6000, 1000, {"seconds": 1.0, "settled": False}, 0, 0, 0, "fail",
     "the drain asked for did not settle within 1 s: received 1000 - c2h packet 6000: "
     "5000 frames delivered and unaccounted for"),
    (6000, 1000, None, 0, 0, 0, "pass", "c2h packet - received = 5000 <= ring_bound 16384"),
])
def test_card_to_host_after_a_drain(c2h, received, drain, injected, low, high, result, said):
    taken = c2h - high
    r = make_report(sent=taken, received=per_queue(q7=received), h2c_packet=taken,
                    c2h_packet=c2h, drain=drain)
    c = checks.card_to_host(r, 1024, "test", low, high, injected)
    assert c.result == result, c.summary
    assert said in c.summary, c.summary


def test_delivery_on_both_directions_queues():
    """Under a key that is not symmetric a flow's reverse selects a queue of
    its own, which must receive frames too."""
    r = make_report(sent=10, received=per_queue(q7=10), flows=[(TEST_FLOW, 7)],
                    reverse_queues=[11])
    c = checks.delivery(r)
    assert (c.result, set(c.queues)) == ("fail", {11})
    r.received[11] = 5
    assert checks.delivery(r).result == "pass"


FAILED_ROUTING = checks.Check("routing", "fail", "rsscheck failed queues 7", {},
                              {7: "rsscheck: info: (t_res = 6)"})
PASSED_ROUTING = checks.Check("routing", "pass", "rsscheck passed every queue", {})


@pytest.mark.parametrize("cap, exists, rsscheck, beside, result, said", [
    (0, False, None, True, "pass", "not written (the card's cap is 0)"),
    (0, False, None, False, "pass", "not written"),
    (None, False, None, True, "pass", "not written (no dump_log_N of the card's)"),
    (None, False, None, False, "fail", "dump_log_0 is missing"),       # an older run's
    (1000, True, PASSED_ROUTING, True, "pass", "rsscheck passed every queue"),
    (1000, True, FAILED_ROUTING, True, "fail", "rsscheck failed queues 7 in rsscheck-card.out"),
])
def test_card_logs(cap, exists, rsscheck, beside, result, said):
    r = make_report(sent=10)
    scans = [LogScan(q, exists=exists, records=r.received[q]) for q in range(16)]
    c = checks.dump_logs(r, scans, cap, rsscheck, beside_host=beside)
    assert c.result == result, c.summary
    assert said in c.summary
    if rsscheck is not None:
        assert c.queues == rsscheck.queues


def test_scan_log_tallies_tuples(tmp_path):
    """Every record against the tuples sent, through both the fast path of a
    well-formed read and the slow one of a read with a damaged record."""
    bad = b"c0a80000c0a8000103e80051"
    path = tmp_path / "dump_log_7"
    path.write_bytes(b"\n".join([FWD, REV, bad, FWD, bad]) + b"\n")
    scan = scan_log(path, 7, {FWD, REV, FWD3})
    assert (scan.seen, scan.foreign, scan.first_foreign) == ({FWD, REV}, 2, (2, bad.decode()))
    path.write_bytes(b"\n".join([FWD, b"C0A80000c0a8000103e80050", REV]) + b"\n")
    scan = scan_log(path, 7, {FWD, REV})
    assert (scan.bad_record, scan.seen, scan.foreign) == (1, {FWD, REV}, 1)


# The stand-in's line-side line (injected, A, B, its flows) or a real
# card's --line-side (A, B, no frames injected known), and whether the
# stand-in listed its flows in the run's directory.
LISTED = [(0x59320DD7, 0xF43C661C, 0xBAB12A02), (0x673E29CB, 0x6A1E21DA, 0xCBBEAA11),
          (0x33C2D0F6, 0x3D02BEFE, 0x99506761), (0x88795369, 0x05B5FAEB, 0x28DD632C)]


def listing(flows, end=b"\n"):
    return b"".join(record_of(f) + end for f in flows)


@pytest.mark.parametrize("log, listed, ran, known", [
    (CardLog(stand_in=True), True, False, False),
    (CardLog(stand_in=True, injected=300, line_flows=4, line_seed=7), True, True, True),
    (CardLog(stand_in=True, injected=300, line_low=100, line_high=150, line_flows=4), True,
     True, True),
    # An older stand-in's run lists none: any tuple not rxfan's is counted.
    (CardLog(stand_in=True, injected=300, line_flows=4), False, True, False),
    (CardLog(stand_in=True, injected=300, line_flows=MOST_READ + 1), False, True, False),
    (CardLog(line_low=100, line_high=150), True, True, False),
    (CardLog(), False, False, False),
])
def test_line_side_as_the_judge_knows_it(tmp_path, log, listed, ran, known):
    if listed:
        (tmp_path / "line_flows").write_bytes(listing(LISTED))
    line = judge.line_side(log, str(tmp_path))
    assert (line.ran, line.records is not None) == (ran, known)
    if known:
        assert line.records == {record_of(w) for f in LISTED for w in (f, reverse(f))}


# A list of the line side's flows that is not one record per flow is
# refused: the run is not judged.
@pytest.mark.parametrize("data, why", [
    (listing(LISTED[:3]), "holds 75 bytes, not the 100 of 4"),
    (listing(LISTED).replace(b"59320dd7", b"59320DD7"),
     "record 1 is not 24 lowercase hexadecimal digits"),
    (listing(LISTED, b"\r"), "record 1 is not 24 lowercase"),
])
def test_line_flows_refused(tmp_path, data, why):
    (tmp_path / "line_flows").write_bytes(data)
    with pytest.raises(RigError) as e:
        judge.line_side(CardLog(stand_in=True, injected=300, line_flows=4), str(tmp_path))
    assert why in str(e.value) and str(e.value).endswith("the run is not judged")


@pytest.mark.parametrize("received, records, cap, said", [
    (per_queue(q7=10), per_queue(q7=10), 1000, "on the host's logs: 10 records of 10 frames "
                                                "received"),
    # A capped log covers its queue's first frames only, and the line says so.
    (per_queue(q7=1500, q3=20), per_queue(q7=1000, q3=20), 1000,
     "on the host's logs: 1020 records of 1520 frames received, the first 1000 of each queue"),
    (per_queue(q7=1500), per_queue(q7=1500), None,
     "on the host's logs: 1500 records of 1500 frames received"),
])
def test_routing_says_what_it_covered(received, records, cap, said):
    r = make_report(sent=sum(received), received=received)
    scans = [LogScan(q, records=n) for q, n in enumerate(records)]
    c = checks.routing(0, "[Overall] test success!\n",
                       covered=checks.coverage(scans, r, "host's logs", cap))
    assert c.summary == f"rsscheck passed every queue ({said})"
    assert c.numbers["covered"] == sum(records)


def screens_of(*counts):
    """rxfan's screens, each (c2h packet, received, c2h error) as it read them."""
    return [Screen(c2h_packet=c, received=r, c2h_error=e) for c, r, e in counts]


OPEN = dict(window=None, nb_rxd=1024)
CLOSED = dict(window={"size": 512, "full_waits": 0, "stalls": 0, "given_up": 0,
                      "unaccounted": 0}, nb_rxd=1024)


# Whose the c2h errors are, said on the completeness line of a run: the
# report's window and rings, rxfan's screens, and what the line says.
@pytest.mark.parametrize("loop, screens, said", [
    (CLOSED, None, "; the card's: rxfan's window of 512 fits a c2h ring of 1024, so no ring "
                   "could fill"),
    # Errors grew at the second screen, with a ring's room and more waiting.
    (OPEN, screens_of((1000, 990, 0), (60000, 40000, 5)),
     "; host-limited: the receive lcores were behind (at 1 of the 1 screen where c2h errors "
     "grew, at least one ring's room (1024) of frames delivered waited for the host; at "
     "most 20000)"),
    # Few waiting at the screens does not clear the host, which may have
    # fallen behind and caught up between them.
    (OPEN, screens_of((1000, 990, 3), (2000, 1990, 5)),
     "; whether the host was behind cannot be told: at none of the 2 screens where c2h "
     "errors grew did a ring's room (1024) of frames wait for the host (at most 10); a "
     "closed loop shows whether they are the card's"),
    (OPEN, screens_of((1000, 990, 0)),
     "; whether the host was behind cannot be told: no statistics screen saw the c2h errors "
     "grow"),
    # The 32-bit c2h packet counter wrapped; the host's count did not.
    (OPEN, screens_of((5, W - 2000, 1)), "host-limited"),
])
def test_completeness_says_whose_the_c2h_errors_are(loop, screens, said):
    r = make_report(sent=100, received=per_queue(q7=50, q3=50), flows=TWO_FLOWS,
                    c2h_packet=95, c2h_error=5, **loop)
    c = frame_checks.completeness(r, seen_scans(FWD, REV, FWD3, REV3), 5, "host's logs",
                                  screens, 1024)
    assert c.result == "pass"
    assert said in c.summary, c.summary
    clean = make_report(sent=100, received=per_queue(q7=50, q3=50), flows=TWO_FLOWS, **loop)
    assert "behind" not in frame_checks.completeness(
        clean, seen_scans(FWD, REV, FWD3, REV3), 5, "host's logs", screens, 1024).summary


@pytest.mark.parametrize("window, nb_rxd, given, budget", [
    ({"size": 512}, 1024, None, 0),
    ({"size": 1024}, 1024, None, 0),         # a whole ring: it cannot overflow either
    ({"size": 1025}, 1024, None, 5),
    (None, 1024, None, 5),                   # open loop
    ({"size": 512}, None, None, 5),          # rings not known: an older report
    ({"size": 512}, 1024, 2.5, 2.5),         # said on the command line
    (None, 1024, 0, 0),
])
def test_default_budget(window, nb_rxd, given, budget):
    assert budget_for(make_report(window=window, nb_rxd=nb_rxd), given) == budget


# rxfan's counts of order on queue 7, the card's c2h errors, and whether
# per frame fails: frames seen twice or out of order beyond the losses
# counted, which can make a lost round of a flow look like its frames again.
@pytest.mark.parametrize("duplicate, out_of_order, c2h_error, result, said", [
    (0, 0, 0, "pass", "every frame received checked"),
    (1, 0, 0, "fail", "1 duplicate of 10 frames checked, on queue 7"),
    (0, 2, 0, "fail", "2 out of order of 10 frames checked"),
    (2, 1, 3, "pass", "3 frames seen twice or out of order within their flows, no more than the "
     "3 losses counted can explain"),
    (2, 2, 3, "fail", "2 duplicate, 2 out of order of 10"),
])
def test_per_frame_order_within_a_flow(duplicate, out_of_order, c2h_error, result, said):
    counts = counts_of(("checked", "wrong_queue", "wrong_hash", "no_hash", "corrupt", "foreign",
                        "no_tuple", "duplicate", "out_of_order", "skipped"),
                       checked=per_queue(q7=10), duplicate=per_queue(q7=duplicate),
                       out_of_order=per_queue(q7=out_of_order))
    first = [None] * 16
    if duplicate or out_of_order:
        first[7] = {"kind": "duplicate" if duplicate else "out_of_order",
                    "tuple": [0xc0a80000, 0xc0a80001, 0x03e80050], "queue": 7, "hash": 7,
                    "reverse_hash": 7, "reported_hash": 7, "expected_queues": [7, 7],
                    "index": 3, "expected_index": 4}
    r = make_report(sent=10, received=per_queue(q7=10), c2h_error=c2h_error,
                    verify={**counts, "first_failures": first})
    c = frame_checks.per_frame(r)
    assert c.result == result, c.summary
    assert said in c.summary, c.summary
    if result == "fail":
        assert "index 3 where 4 was expected next" in c.queues[7]
