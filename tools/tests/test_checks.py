"""The verdict's rules on small hand-made reports: each check's boundary,
the 32-bit wrap of the card's counters, and what each check blames."""

import pytest

from riglib import checks
from riglib.dumplogs import LogScan
from rigtest import make_report, per_queue

W = 1 << 32
FLOW_Q7 = (("c0a80000", "c0a80001", "03e80050"), 7)
FLOW_Q3 = (("c0a80002", "c0a80003", "03e90050"), 3)


# untupled: the report's frames.sent_without_tuple (None: no frames object,
# an rxfan older than --frames, whose frames all carry a tuple).
@pytest.mark.parametrize("sent, h2c_packet, h2c_error, untupled, result", [
    (1000, 1000, 0, None, "pass"),
    (0, 0, 0, None, "pass"),
    (1000, 999, 0, None, "fail"),           # a counter that lags (stuck)
    (1000, 1001, 0, None, "fail"),
    (1000, 1000, 1, None, "fail"),          # every TCP frame carries a tuple
    (1000, 1000, 1, 0, "fail"),
    (W + 5, 5, 0, None, "pass"),            # the register wrapped
    (W + 5, W - 1, 0, None, "fail"),
    (3 * W, 0, 0, None, "pass"),
    # --frames: exactly the frames without a tuple are errors.
    (1000, 1000, 370, 370, "pass"),
    (1000, 1000, 369, 370, "fail"),         # one delivered (frag-hashed)
    (1000, 1000, 371, 370, "fail"),         # one hashable frame refused
    (1000, 1000, 0, 370, "fail"),
    (W + 1000, 1000, 5, W + 5, "pass"),     # both wrapped
])
def test_host_to_card(sent, h2c_packet, h2c_error, untupled, result):
    frames = None if untupled is None else {"sent_without_tuple": untupled}
    c = checks.host_to_card(make_report(sent=sent, h2c_packet=h2c_packet, h2c_error=h2c_error,
                                        frames=frames))
    assert c.result == result, c.summary
    assert f"sent {sent}" in c.summary and f"h2c packet {h2c_packet}" in c.summary
    assert ("of them sent without a tuple" in c.summary) == bool(untupled)


# ring_room 1024: the rings hold at most 16384 frames the host has not taken.
@pytest.mark.parametrize("h2c, h2c_err, c2h, c2h_err, received, low, high, result", [
    (1000, 0, 1000, 0, 1000, 0, 0, "pass"),
    (1000, 0, 990, 10, 990, 0, 0, "pass"),          # ten lost on full rings, counted
    (1000, 10, 990, 0, 990, 0, 0, "pass"),          # h2c errors never reach c2h
    (1000, 0, 999, 0, 999, 0, 0, "fail"),           # one frame lost uncounted
    (1000, 0, 1001, 0, 1001, 0, 0, "fail"),         # one frame delivered twice
    (1000, 0, 1050, 0, 1050, 50, 60, "pass"),       # line side, low end
    (1000, 0, 1060, 0, 1060, 50, 60, "pass"),       # line side, high end
    (1000, 0, 1049, 0, 1049, 50, 60, "fail"),
    (1000, 0, 1061, 0, 1061, 50, 60, "fail"),
    (5, 0, W - 10, 15, W - 10, 0, 0, "pass"),       # h2c wrapped, c2h not yet
    (7, 2, 3, 2, W + 3, 0, 0, "pass"),              # both wrapped; host count 64-bit
    (20000, 0, 20000, 0, 20000 - 16384, 0, 0, "pass"),  # rings full at stop
    (20000, 0, 20000, 0, 20000 - 16385, 0, 0, "fail"),  # more than the rings hold
    (20000, 0, 20000, 0, 20001, 0, 0, "fail"),      # host got more than delivered
])
def test_card_to_host(h2c, h2c_err, c2h, c2h_err, received, low, high, result):
    r = make_report(sent=h2c, received=per_queue(q7=received), h2c_packet=h2c,
                    h2c_error=h2c_err, c2h_packet=c2h, c2h_error=c2h_err)
    c = checks.card_to_host(r, 1024, "test", low, high)
    assert c.result == result, c.summary
    assert c.numbers["ring_bound"] == 16384
    if result == "fail":
        assert str(c2h) in c.summary


def test_card_to_host_bound_follows_ring_room():
    r = make_report(sent=5000, received=per_queue(q7=5000 - 16 * 256 - 1), c2h_packet=5000)
    assert checks.card_to_host(r, 256, "test", 0, 0).result == "fail"
    assert checks.card_to_host(r, 257, "test", 0, 0).result == "pass"


@pytest.mark.parametrize("sent, flows, received, result, blamed", [
    (10, [FLOW_Q7], per_queue(q7=10), "pass", {}),
    (0, [FLOW_Q7], per_queue(q7=10), "fail", {}),     # line-side frames only
    (10, [FLOW_Q7, FLOW_Q3], per_queue(q7=10, q3=1), "pass", {}),
    (10, [FLOW_Q7, FLOW_Q3], per_queue(q7=10), "fail", {3}),
    (10, [FLOW_Q7], per_queue(q7=10, q5=0), "pass", {}),   # queue 5 selected by no flow
    (10, [FLOW_Q7], per_queue(), "fail", {7}),
    (10, [FLOW_Q7], per_queue(q2=4), "fail", {7}),         # frames, not on the flow's queue
])
def test_delivery(sent, flows, received, result, blamed):
    c = checks.delivery(make_report(sent=sent, received=received, flows=flows))
    assert c.result == result, c.summary
    assert set(c.queues) == set(blamed)


def scans(records, **changes):
    out = [LogScan(q, records=n) for q, n in enumerate(records)]
    for k, fields in changes.items():
        for name, value in fields.items():
            setattr(out[int(k[1:])], name, value)
    return out


@pytest.mark.parametrize("received, records, cap, changes, blamed", [
    (per_queue(q7=10), per_queue(q7=10), 1000, {}, {}),
    (per_queue(q7=10), per_queue(q7=9), 1000, {}, {7}),        # a record short
    (per_queue(q7=10), per_queue(q7=11), 1000, {}, {7}),
    (per_queue(q7=2000), per_queue(q7=1000), 1000, {}, {}),    # at the cap
    (per_queue(q7=2000), per_queue(q7=999), 1000, {}, {7}),
    (per_queue(q7=2000), per_queue(q7=1001), 1000, {}, {7}),  # past the cap
    (per_queue(q7=1000), per_queue(q7=1000), 1000, {}, {}),
    (per_queue(q7=2000), per_queue(q7=1000), None, {}, {7}),   # no cap known
    (per_queue(q7=W + 1), per_queue(q7=W + 1), None, {}, {}),  # host counts don't wrap
    (per_queue(q7=10), per_queue(), 0, {"q7": {"exists": False}}, {}),  # logs off
    (per_queue(q7=10), per_queue(q7=10), 1000, {"q3": {"exists": False}}, {3}),
    (per_queue(q7=10), per_queue(q7=10), 1000, {"q7": {"partial": 3}}, {7}),
    (per_queue(q7=10), per_queue(q7=10), 1000, {"q7": {"bad_record": 4}}, {7}),
    (per_queue(q7=10), per_queue(q7=10), 1000, {"q7": {"error": "EIO after 4 records"}}, {7}),
])
def test_dump_logs(received, records, cap, changes, blamed):
    c = checks.dump_logs(make_report(sent=sum(received), received=received),
                         scans(records, **changes), cap)
    assert set(c.queues) == set(blamed), c.summary
    assert c.result == ("fail" if blamed else "pass")


SUCCESS = "".join(f"queue {q:2d}'s test result success!\n" for q in range(16))
FAIL3 = ("queue  3's test result fail!\ninfo: (t_res =  7,r_res =  7)\n"
         "t[3] = c0a80000 c0a80001 03e80050\nr[3] = c0a80001 c0a80000 005003e8\n")


@pytest.mark.parametrize("status, output, result, blamed", [
    (0, SUCCESS + "[Overall] test success!\n", "pass", {}),
    (1, FAIL3 + SUCCESS + "[Overall] test fail!\n", "fail",
     {3: "rsscheck: info: (t_res =  7,r_res =  7); t[3] = c0a80000"}),
    (1, "queue  4's test result fail!\nerror: cannot open dump_log_4: No such file\n"
        "[Overall] test fail!\n", "fail", {4: "rsscheck: error: cannot open dump_log_4"}),
    (0, FAIL3 + "[Overall] test fail!\n", "error", {}),     # status and line disagree
    (1, SUCCESS + "[Overall] test success!\n", "error", {}),
    (2, "", "error", {}),                                   # out of memory, say
    (-9, SUCCESS, "error", {}),                             # killed before its verdict
])
def test_routing(status, output, result, blamed):
    c = checks.routing(status, output)
    assert c.result == result, c.summary
    assert set(c.queues) == set(blamed)
    for q, detail in blamed.items():
        assert c.queues[q].startswith(detail)


WINDOW = {"size": 512, "full_waits": 40, "stalls": 0, "given_up": 0, "unaccounted": 0}


@pytest.mark.parametrize("window, result, said", [
    (None, "pass", None),                                     # open loop
    (WINDOW, "pass", None),
    # Given up after a stall, then received late: not lost.
    ({**WINDOW, "stalls": 1, "given_up": 3}, "pass", None),
    ({**WINDOW, "unaccounted": 7}, "fail",
     "7 frames sent were neither received nor counted lost by the card (rxfan's window of "
     "512)"),
    ({**WINDOW, "stalls": 2, "given_up": 9, "unaccounted": 9}, "fail",
     "9 frames sent were neither received nor counted lost by the card (rxfan's window of "
     "512, which gave up 9 after stalls)"),
])
def test_card_to_host_fails_frames_the_window_lost(window, result, said):
    """Counters that balance do not pass a card that lost frames unseen by
    them: rxfan's window found them neither received nor counted."""
    settled = {"seconds": 0.1, "settled": True}
    c = checks.card_to_host(make_report(window=window, drain=settled), 1024, "test", 0, 0)
    assert c.result == result, c.summary
    if said:
        assert said in c.summary


@pytest.mark.parametrize("unaccounted, result", [(300, "pass"), (301, "fail")])
def test_window_frames_still_in_the_rings(unaccounted, result):
    """Without a drain the frames the rings still held at stop are neither
    received nor lost: rxfan's window counts them, the check does not."""
    r = make_report(sent=1000, received=per_queue(q7=700), c2h_packet=1000,
                    window={**WINDOW, "unaccounted": unaccounted})
    c = checks.card_to_host(r, 1024, "test", 0, 0)
    assert c.result == result, c.summary
    assert ("300 of them maybe still in the rings" in c.summary) == (result == "fail")


@pytest.mark.parametrize("check, result", [
    (checks.host_to_card(make_report(sent=0)), "fail"),
    (checks.card_to_host(make_report(sent=0), 1024, "test", 0, 0), "fail"),
    (checks.routing(0, SUCCESS + "[Overall] test success!\n", covered=(0, "0 records")), "fail"),
    (checks.routing(0, SUCCESS + "[Overall] test success!\n", covered=(5, "5 records")), "pass"),
    (checks.host_to_card(make_report(sent=1)), "pass"),
    # Logs that are not written say so, and are no check of nothing.
    (checks.dump_logs(make_report(), scans(per_queue()), 0), "pass"),
    # A failure stays the failure it was.
    (checks.host_to_card(make_report(sent=0, h2c_packet=1)), "fail"),
])
def test_no_check_passes_on_nothing(check, result):
    judged = checks.on_nothing(check)
    assert judged.result == result, judged.summary
    if check.result == "pass" and result == "fail":
        assert judged.summary.startswith("covered no frame or record, so it shows nothing (")
    else:
        assert judged is check


UNSETTLED = {"seconds": 1.0, "settled": False}


# The drain asked for, the line side's share (low, high, injected), the
# frames the host received of 10000 delivered, and rxfan's window.
@pytest.mark.parametrize("drain, line, received, window, result, said", [
    # A drain that did not settle leaves the card's frames unaccounted.
    (UNSETTLED, (0, 0, 0), 19990, None, "fail",
     "the drain asked for did not settle within 1 s: received 19990 - c2h packet 20000: "
     "10 frames delivered and unaccounted for"),
    (UNSETTLED, (0, 0, 0), 20000, None, "fail", "yet the card did not settle"),
    # With a line side still sending the rings may hold frames: 16 rings.
    (UNSETTLED, (5, 5, 5), 20000 - 16384, None, "pass", "with the line side sending"),
    (UNSETTLED, (5, 5, 5), 20000 - 16385, None, "fail", "above ring_bound 16384"),
    # Without --drain: the rings hold at most the window's frames.
    (None, (0, 0, 0), 20000 - 512, {**WINDOW, "unaccounted": 512}, "pass", "<= ring_bound 512"),
    (None, (0, 0, 0), 20000 - 513, {**WINDOW, "unaccounted": 513}, "fail",
     "above ring_bound 512 (rxfan's window of 512, below 16 x ring_room 1024"),
])
def test_card_to_host_frames_left_in_the_rings(drain, line, received, window, result, said):
    low, high, injected = line
    r = make_report(sent=20000 - low, received=per_queue(q7=received), c2h_packet=20000,
                    drain=drain, window=window)
    c = checks.card_to_host(r, 1024, "test", low, high, injected)
    assert c.result == result, c.summary
    assert said in c.summary, c.summary


A, B, C = (b"c0a80000c0a8000103e80050", b"c0a80001c0a80000005003e8", b"c0a80002c0a8000303e90050")


# Queue 7's records in the host's log and in the card's, and what the
# check says of them (None: the logs agree).
@pytest.mark.parametrize("host, card, said", [
    ([A, B, A, B], [A, B, A, B], None),
    # A stale frame: the host received A again where the card gave B.
    ([A, B, A, A], [A, B, A, B], "dump_log_7: record 3 differs from the host's: "
     "host (c0a80000 c0a80001 03e80050), card (c0a80001 c0a80000 005003e8)"),
    ([B, A], [A, B], "record 0 differs"),
    # Compared up to the shorter log, as a cap cuts one short.
    ([A, B, C], [A, B], None),
    ([A], [A, B, C], None),
])
def test_host_logs_against_the_card_s(tmp_path, host, card, said):
    from riglib.dumplogs import log_differences, scan_logs
    for name, records in (("host", host), ("card", card)):
        (tmp_path / name).mkdir()
        for q in range(16):
            (tmp_path / name / f"dump_log_{q}").write_bytes(
                b"".join(r + b"\n" for r in records) if q == 7 else b"")
    found = log_differences(tmp_path / "host", tmp_path / "card", scan_logs(tmp_path / "host"),
                            scan_logs(tmp_path / "card"))
    assert (7 in found) == (said is not None) and set(found) <= {7}
    if said:
        assert said in found[7]
        c = checks.dump_logs(make_report(sent=len(card), received=per_queue(q7=len(card))),
                             scan_logs(tmp_path / "card"), 1000, differ=found)
        assert c.result == "fail" and said in c.summary and set(c.queues) == {7}


# What becomes of queue 3's log between the judge's scan and its last read,
# and what the judge says of it (None: it is judged).
@pytest.mark.parametrize("change, said", [
    (lambda p: None, None),
    (lambda p: p.write_bytes(p.read_bytes()[:25]), "(50 bytes then, 25 now)"),
    (lambda p: p.open("ab").write(A + b"\n"), "(50 bytes then, 75 now)"),
    (lambda p: (p.with_name("new").write_bytes(B + b"\n" + A + b"\n"),
                p.with_name("new").rename(p)), "(another file or rewritten)"),
    (lambda p: p.unlink(), "(removed)"),
])
def test_a_log_that_changes_while_judged_is_refused(tmp_path, change, said):
    from riglib.dumplogs import changed_logs, scan_logs
    for q in range(16):
        (tmp_path / f"dump_log_{q}").write_bytes(A + b"\n" + B + b"\n" if q == 3 else b"")
    scans = scan_logs(tmp_path)
    change(tmp_path / "dump_log_3")
    found = changed_logs(scans)
    assert found == ([] if said is None else [f"{tmp_path}/dump_log_3 {said}"])
