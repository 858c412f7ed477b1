"""The checks of the frames themselves, beside the counters': rxfan's own
check of every frame it received (--verify), every flow it sent reaching the
host both ways, only tuples that were sent in the logs, and the host's logs
(--capture) holding what rxfan says it wrote. Each is a pure function of the
report and the logs' scans (dumplogs.py), and says how many frames it
covered."""

from dataclasses import dataclass

from .checks import ERROR, FAIL, PASS, Check, counted, wrap
from .dumplogs import record_of
from .facts import QUEUES
from .facts import FRAME_SHAPES
from .report import CAPTURE_COUNTS, DUPLICATE, OUT_OF_ORDER, SHOULD_DROP, direction_queues
from .toeplitz import reverse

SHOWN_FLOWS = 3     # flows named in a failing completeness line
FAILURES = ("wrong_queue", "wrong_hash", "corrupt", SHOULD_DROP, DUPLICATE, OUT_OF_ORDER)
# Counts an older rxfan's report lacks, and a report of one that does not
# send such frames may lack: none.
ADDED_FAILURES = (SHOULD_DROP, DUPLICATE, OUT_OF_ORDER)


@dataclass
class LineSide:
    """What the judge knows of the card's line side: whether it ran, and the
    records of its tuples when they could be drawn again (None: its tuples
    are not known, and any tuple that is not rxfan's is taken for one)."""
    ran: bool = False
    records: frozenset = None


def flow_records(report):
    """The records of rxfan's flows, forward and reverse, in flow order."""
    out = []
    for words, _ in report.flows:
        w = tuple(int(x, 16) for x in words)
        out.append((record_of(w), record_of(reverse(w))))
    return out


def _share(n, total):
    return f"{100 * n / total:.2f}%" if total else "0%"


def _first_failure(f):
    if f is None:
        return ""
    reported = "none" if f["reported_hash"] is None else f"{f['reported_hash']:08x}"
    fq, rq = f["expected_queues"]
    if f["kind"] == SHOULD_DROP:
        return f"; first: a frame without a tuple, sent, on queue {f['queue']}"
    if f["kind"] in (DUPLICATE, OUT_OF_ORDER) and "index" in f:
        return (f"; first: {f['kind'].replace('_', ' ')} {' '.join(f'{w:08x}' for w in f['tuple'])} "
                f"on queue {f['queue']}, index {f['index']} where {f['expected_index']} was "
                "expected next")
    return (f"; first: {f['kind'].replace('_', ' ')} {' '.join(f'{w:08x}' for w in f['tuple'])} "
            f"on queue {f['queue']}, hash {f['hash']:08x} (reverse {f['reverse_hash']:08x}), "
            f"reported {reported}, its queues {fq} and {rq}")


def rekeyed_routing(report, logs):
    """The routing of a run whose key changed while traffic flowed: rsscheck
    judges a log by one key, and a queue's log holds no mark of the
    switch, so the logs' routing is judged per frame by rxfan --verify,
    which judged each frame by the key in force when it came (a frame the
    card classified before the switch and delivered after it allowed, up
    to the frames that can be in flight at once)."""
    r = report.rekey
    v = report.verify or {}
    wrong = {k: v.get(k, [0] * QUEUES) for k in ("wrong_queue", "wrong_hash")}
    numbers = {"rekey": r, **{k: sum(n) for k, n in wrong.items()}}
    keys = (f"{' '.join(f'{w:08x}' for w in r['key_before'])} until {r['switch_s']:g} s, "
            f"{' '.join(f'{w:08x}' for w in r['key_after'])} from then, "
            f"{r['in_flight_old_key']} frames in flight at the switch of at most "
            f"{r['in_flight_bound']}")
    if report.verify is None:
        return Check("routing", ERROR, f"the key changed during the run ({keys}) and rxfan did "
                     f"not check each frame (--verify): the {logs}' routing is not judged",
                     numbers)
    queues = {q: ", ".join(f"{wrong[k][q]} {k.replace('_', ' ')}" for k in wrong if wrong[k][q])
              for q in range(QUEUES) if any(wrong[k][q] for k in wrong)}
    if queues:
        return Check("routing", FAIL, f"frames routed by neither key in force ({keys}), "
                     f"judged per frame by rxfan --verify", numbers, queues)
    return Check("routing", PASS, f"every frame on a queue its hash selects under the key "
                 f"in force ({keys}), judged per frame by rxfan --verify for the {logs}",
                 numbers)


def per_frame(report):
    """rxfan's check of every frame it took off a queue: none on a queue its
    tuple's hash (or its reverse's) does not select, none whose reported
    hash is not its hash, none with a tuple sent whose bytes are not a frame
    sent, none seen twice or out of order within its flow direction on its
    queue beyond what the losses counted can hide (a lost round of a flow
    looks like its frames again). A card that reports no hash is said, not
    failed: the hashes then went unchecked."""
    v = {**{k: [0] * QUEUES for k in ADDED_FAILURES}, **report.verify}
    totals = {k: sum(v[k]) for k in ("checked", "no_hash", *FAILURES)}
    lost = counted_losses(report)
    of_order = totals[DUPLICATE] + totals[OUT_OF_ORDER]
    judged = FAILURES if of_order > lost else \
        tuple(k for k in FAILURES if k not in (DUPLICATE, OUT_OF_ORDER))
    queues = {}
    for q in range(QUEUES):
        bad = [f"{v[k][q]} {k.replace('_', ' ')}" for k in judged if v[k][q]]
        if v["checked"][q] != report.received[q]:
            bad.append(f"checked {v['checked'][q]} of {report.received[q]} frames received")
        if bad:
            queues[q] = ", ".join(bad) + _first_failure(v["first_failures"][q])
    checked = totals["checked"]
    numbers = {**totals, "covered": checked, "received": sum(report.received)}
    shapes = shape_failures(v.get("shapes"))
    if shapes is not None:
        numbers["shapes"] = v["shapes"]
    if totals["no_hash"] == checked and checked:
        hashes = "; the card reports no hash: no reported hash was checked"
    elif totals["no_hash"]:
        hashes = (f"; the card reported no hash with {totals['no_hash']} frames "
                  f"({_share(totals['no_hash'], checked)})")
    else:
        hashes = ""
    if of_order and of_order <= lost:
        hashes += (f"; {of_order} frames seen twice or out of order within their flows, "
                   f"no more than the {lost} losses counted can explain")
    elif of_order:
        hashes += f" ({of_order} seen twice or out of order, above the {lost} losses counted)"
    if queues:
        counts = ", ".join(f"{totals[k]} {k.replace('_', ' ')}" for k in judged
                           if k not in ADDED_FAILURES or totals[k])
        by_shape = f"; by shape: {shapes}" if shapes else ""
        return Check("per frame", FAIL, f"{counts} of {checked} frames checked, on queue"
                     f"{'s' * (len(queues) > 1)} {', '.join(map(str, queues))}{by_shape}"
                     f"{hashes}", numbers, queues)
    checked_shapes = [f"{name} {n}" for name, n in
                      ((name, v["shapes"][name]["checked"]) for name in FRAME_SHAPES)
                      if n] if shapes is not None else []
    by_shape = f"; by shape: {', '.join(checked_shapes)}" if len(checked_shapes) > 1 else ""
    return Check("per frame", PASS, f"every frame received checked ({checked}{by_shape}): no "
                 f"wrong queue, wrong hash or corrupt frame{hashes}", numbers)


def counted_losses(report):
    """Frames lost that the run counted: the card's c2h errors, its h2c
    errors beyond the frames sent without a tuple, and those rxfan's window
    gave up."""
    given_up = report.window["given_up"] if report.window else 0
    return report.c2h_error + max(report.h2c_error - wrap(report.sent_without_tuple), 0) + given_up


def shape_failures(shapes):
    """The failed frames of each shape that had any, as "vlan: 120 of 4000
    wrong queue"; "" when none failed, None when the report has no shapes."""
    if shapes is None:
        return None
    said = []
    for name in FRAME_SHAPES:
        s = shapes[name]
        bad = [f"{s[k]} {k.replace('_', ' ')}" for k in FAILURES if s.get(k)]
        if bad:
            said.append(f"{name}: {', '.join(bad)} of {s['checked']}")
    return "; ".join(said)


def host_behind(report, screens, ring_room):
    """Whether an open-loop run's c2h errors came while the host was
    behind: (True, or None when that cannot be shown, the reason). A ring
    overflows only when at least ring_room frames wait in it, so at a
    screen where the card's c2h errors had grown since the one before, the
    host was behind when at least one ring's room of frames had been
    delivered (c2h packet) and not yet received. Each screen reads the
    host's counts before the card's, so that number is high, never low, by
    what arrived in between. Fewer waiting at the screens does not clear
    the host: a receive lcore off its CPU between two screens fills its
    ring and catches up before the next."""
    before, waiting = None, []
    for s in screens:
        if s.c2h_error != (before.c2h_error if before else 0):
            waiting.append(wrap(s.c2h_packet - s.received))
        before = s
    if not waiting:
        return None, "no statistics screen saw the c2h errors grow"
    most = max(waiting)
    behind = sum(w >= ring_room for w in waiting)
    screens_said = counted(len(waiting), 'screen')
    if behind:
        return True, (f"host-limited: the receive lcores were behind (at {behind} of the "
                      f"{screens_said} where c2h errors grew, at least one ring's room "
                      f"({ring_room}) of frames delivered waited for the host; at most "
                      f"{most})")
    return None, (f"at none of the {screens_said} where c2h errors grew did a ring's room "
                  f"({ring_room}) of frames wait for the host (at most {most}); a closed loop "
                  "shows whether they are the card's")


def loss_whose(report, screens, ring_room):
    """Whose the c2h errors are, said in the completeness line: the card's
    in a closed loop whose window fits the rings; in any other run, as
    host_behind finds."""
    if not report.c2h_error:
        return ""
    if report.closed_loop:
        return (f"; the card's: rxfan's window of {report.window['size']} fits a c2h ring "
                f"of {report.nb_rxd}, so no ring could fill")
    if screens is None:
        return ""
    behind, said = host_behind(report, screens, ring_room)
    if behind:
        return f"; {said}"
    return f"; whether the host was behind cannot be told: {said}"


def line_side_unreceived(report, line_injected):
    """The line side's frames, of those injected by the counter read, that
    the host did not receive (rxfan's check counts them as foreign): the
    c2h errors they may be. The line side sends whatever the host does, so
    a ring it fills while its receive lcore waits for a CPU is the host's
    loss, which no window holds back; frames still in the rings count
    here too, at most a ring's room each."""
    if not line_injected or report.verify is None:
        return 0
    return max(0, line_injected - sum(report.verify["foreign"]))


def completeness(report, scans, budget_pct, logs, screens=None, ring_room=None,
                 line_injected=0):
    """Every flow rxfan sent reached the host in both directions, as the
    logs hold its tuples (logs: whose they are, for the lines), and the
    card counted at most budget_pct percent of the frames it delivered or
    dropped as c2h errors, beyond those the line side's frames the host did
    not receive explain (line_injected: the line side's frames by the
    counter read). screens and ring_room (rxfan's statistics screens and
    the room of one c2h ring) say whose the c2h errors are."""
    seen = set().union(*(s.seen for s in scans))
    missing = []
    for i, ((fwd, rev), (fq, rq)) in enumerate(zip(flow_records(report),
                                                  direction_queues(report))):
        for record, direction, q in ((fwd, "forward", fq), (rev, "reverse", rq)):
            if record not in seen:
                missing.append((i, direction, q, record.decode()))
    records = sum(s.records for s in scans)
    handled = report.c2h_packet + report.c2h_error
    line_errors = min(report.c2h_error, line_side_unreceived(report, line_injected))
    share = (report.c2h_error - line_errors) / handled if handled else 0.0
    numbers = {"flows": len(report.flows), "directions_missing": len(missing),
               "missing": [{"flow": i, "direction": d, "queue": q, "tuple": t}
                           for i, d, q, t in missing],
               "c2h_error": report.c2h_error, "c2h_handled": handled,
               "c2h_error_share_pct": round(100 * share, 3), "budget_pct": budget_pct,
               "c2h_error_line_side": line_errors,
               "covered": records}
    directions = 2 * len(report.flows)
    queues = {}
    for i, d, q, t in missing:
        queues.setdefault(q, []).append(f"flow {i} {d} ({t})")
    queues = {q: "never reached the host: " + ", ".join(w) for q, w in sorted(queues.items())}
    # Logs that hold nothing of what was received (not written, lost to a
    # full disk, which their own check fails) cannot show which flows
    # arrived: said, and the budget still judged.
    unseen = records == 0 and any(report.received)
    if unseen:
        missing, queues = [], {}
        numbers.update(directions_missing=None, missing=None)
    why = []
    if missing:
        named = ", ".join(f"flow {i} {d} ({t}, queue {q})" for i, d, q, t in missing[:SHOWN_FLOWS])
        more = f" and {len(missing) - SHOWN_FLOWS} more" if len(missing) > SHOWN_FLOWS else ""
        why.append(f"{len(missing)} of {directions} flow directions never reached the host: "
                   f"{named}{more}")
    errors = (f"c2h error {report.c2h_error} of {handled} frames the card delivered or "
              f"dropped ({_share(report.c2h_error, handled)})")
    if line_errors:
        errors += (f", of which up to {line_errors} the line side's frames the host did not "
                   f"receive, which no window holds back: "
                   f"{_share(report.c2h_error - line_errors, handled)} beyond them")
    whose = loss_whose(report, screens, ring_room)
    if 100 * share > budget_pct:
        why.append(f"{errors}, above the budget of {budget_pct:g}%{whose}")
    if unseen:
        flows = (f"the flows cannot be looked for: no records in the {logs} of the "
                 f"{sum(report.received)} frames received")
    else:
        flows = (f"all {directions} directions of {counted(len(report.flows), 'flow')} reached "
                 f"the host (in the {records} records of the {logs})")
    if why:
        return Check("completeness", FAIL, "; ".join(why + [flows] * unseen), numbers, queues)
    return Check("completeness", PASS, f"{flows}; {errors}, within {budget_pct:g}%{whose}",
                 numbers)


def only_sent(report, logs, line):
    """Every tuple in the logs is one of rxfan's flows, either way, or the
    line side's; rxfan's own check counts the frames whose tuple is none of
    its flows (foreign) and frames with no tuple at all. logs: (whose, the
    scans made against the tuples sent) for each set of logs."""
    queues, covered, other, why = {}, 0, 0, []
    accepting = line.ran and line.records is None
    for whose, scans in logs:
        bad = {s.queue: s for s in scans if s.foreign}
        covered += sum(s.records for s in scans)
        if accepting:
            other += sum(s.foreign for s in bad.values())
            continue
        for q, s in bad.items():
            at, record = s.first_foreign
            queues.setdefault(q, []).append(f"{whose}: {counted(s.foreign, 'record')} of tuples "
                                            f"never sent, first record {at}: {record}")
        if bad:
            why.append(f"{counted(sum(s.foreign for s in bad.values()), 'record')} of tuples "
                       f"never sent in the {whose} (queue{'s' * (len(bad) > 1)} "
                       f"{', '.join(map(str, sorted(bad)))})")
    v = report.verify
    if v is not None:
        covered += sum(v["checked"])
        kinds = (("no_tuple", "with no flow tuple"),) + \
            (() if line.ran else (("foreign", "of tuples none of rxfan's flows"),))
        for k, what in kinds:
            if sum(v[k]):
                why.append(f"{counted(sum(v[k]), 'frame')} {what} (rxfan's check)")
                for q in range(QUEUES):
                    if v[k][q]:
                        queues.setdefault(q, []).append(f"{counted(v[k][q], 'frame')} {what}")
    numbers = {"covered": covered, "line_side": line.ran,
               "line_side_known": line.records is not None, "taken_for_line_side": other}
    queues = {q: "; ".join(w) for q, w in queues.items()}
    if why:
        return Check("only sent", FAIL, "; ".join(why), numbers, queues)
    whence = "rxfan's flows"
    if line.ran:
        whence += (" or the line side's" if line.records is not None else
                   f", or {other} records taken for the line side's, whose flows the rig "
                   "cannot draw again")
    checked = f"{covered} records and frames checked" if v is not None else \
        f"{covered} records checked"
    return Check("only sent", PASS, f"every tuple is one of {whence} ({checked})", numbers)


def host_logs(report, scans):
    """rxfan's own logs (--capture): each well formed, holding the records
    rxfan says it wrote, with no write error, and every frame received on
    the queue accounted for: written, not captured (no free block), past
    the cap, lost to a write error, or without a tuple."""
    c = report.capture
    queues = {}
    for s in scans:
        q = s.queue
        fault = _unreadable(s)
        if fault is None and s.records != c["written"][q]:
            fault = f"{s.records} records, rxfan wrote {c['written'][q]}"
        if fault is None and c["write_errors"][q]:
            fault = f"{c['write_errors'][q]} records lost to a write error"
        accounted = sum(c[k][q] for k in CAPTURE_COUNTS)
        if fault is None and accounted != report.received[q]:
            fault = (f"written, not captured, over the cap, write errors and no tuple add "
                     f"up to {accounted}, received {report.received[q]}")
        if fault:
            queues[q] = f"host's dump_log_{q}{'' if fault.startswith('is ') else ':'} {fault}"
    totals = {k: sum(c[k]) for k in CAPTURE_COUNTS}
    numbers = {**totals, "records": [s.records for s in scans], "covered": totals["written"],
               "cap": report.capture_max}
    if queues:
        return Check("host logs", FAIL, "; ".join(queues.values()), numbers, queues)
    said = [f"{totals[k]} {what}" for k, what in
            (("over_cap", f"past the cap of {report.capture_max}"),
             ("not_captured", "not captured for want of a free block")) if totals[k]]
    return Check("host logs", PASS, f"{totals['written']} records, one per frame received"
                 + (f" but {' and '.join(said)}" if said else ""), numbers)


def _unreadable(s):
    if s.error:
        return f"cannot be read: {s.error}"
    if not s.exists:
        return "is missing"
    if s.bad_record is not None:
        return f"record {s.bad_record} is malformed"
    if s.partial:
        return f"ends in a partial record of {s.partial} bytes after {s.records} records"
    return None
