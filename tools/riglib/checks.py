"""The five checks of the rig's verdict, each a pure function of what the run
left behind. A check passes, fails (the card or the run is faulty), or cannot
be made (the evidence is missing); a failing check carries the numbers it
compared, and the queues it blames.

The card's counters are 32-bit registers that wrap, so every comparison with
the host's 64-bit counts is made modulo 2**32."""

import re
from dataclasses import dataclass, field

from . import ended
from .facts import COUNTER_WRAP, QUEUES
from .report import direction_queues

PASS, FAIL, ERROR = "pass", "fail", "error"


@dataclass
class Check:
    name: str
    result: str
    summary: str
    numbers: dict = field(default_factory=dict)
    queues: dict = field(default_factory=dict)   # queue -> why it fails this check
    # The run's own messages that bear on the check (messages.py), and how
    # many more there were.
    messages: list = field(default_factory=list)
    messages_more: int = 0


def wrap(n):
    return n % COUNTER_WRAP


def counted(n, what):
    return f"{n} {what}{'s' * (n != 1)}"


def _host(n):
    """A host count, with its value as a 32-bit counter would show it."""
    return f"{n} (mod 2^32: {wrap(n)})" if n >= COUNTER_WRAP else str(n)


NOT_SYMMETRIC = "key is not symmetric for hash length "
RSS_BLOCK = re.compile(r"^queue +(\d+)'s test result (success|fail)!$")


def coverage(scans, report, whose, cap):
    """What a verdict on logs covered: their records beside the frames
    received; a capped log holds only its queue's first frames."""
    records = sum(s.records for s in scans)
    received = sum(report.received)
    capped = f", the first {cap} of each queue" if cap and max(report.received) > cap else ""
    return records, f"on the {whose}: {records} records of {received} frames received{capped}"


def routing(status, output, name="routing", covered=None):
    """rsscheck's verdict on the dump logs: status 0 with its success line,
    1 with its fail line; anything else is no verdict at all. covered:
    (records, what they were) from coverage(), said in the line."""
    lines = output.splitlines()
    last = lines[-1] if lines else ""
    failed = {}
    current = None
    for line in lines:
        m = RSS_BLOCK.match(line)
        if m:
            current = int(m.group(1)) if m.group(2) == "fail" else None
            if current is not None:
                failed[current] = []
        elif current is not None and not line.startswith("["):
            failed[current].append(line)
    numbers = {"rsscheck_status": status, "failed_queues": sorted(failed)}
    # Under a key that is not symmetric rsscheck says so first: it then
    # judges each record by its own hash, not by its reverse's too.
    said = f" ({lines[0]})" if lines and lines[0].startswith(NOT_SYMMETRIC) else ""
    if covered is not None:
        numbers["covered"] = covered[0]
        said = f" ({covered[1]})" + said
    if status == 0 and last == "[Overall] test success!":
        return Check(name, PASS, "rsscheck passed every queue" + said, numbers)
    if status == 1 and last == "[Overall] test fail!":
        queues = {q: "rsscheck: " + ("; ".join(d) if d else "fail") for q, d in failed.items()}
        names = ", ".join(str(q) for q in sorted(failed)) or "none named"
        return Check(name, FAIL, f"rsscheck failed queues {names}{said}", numbers, queues)
    return Check(name, ERROR, f"rsscheck gave no verdict ({ended(status)}, last line "
                 f"{last!r})", numbers)


def delivery(report):
    """The card took frames from the host, and frames reached the host, on
    every queue that rxfan's flows select, in either direction."""
    selected = {}
    for both in direction_queues(report):
        for q in set(both):
            selected[q] = selected.get(q, 0) + 1
    total = sum(report.received)
    empty = {q: f"selected by {counted(n, 'flow')}, received 0 frames"
             for q, n in sorted(selected.items()) if report.received[q] == 0}
    numbers = {"received": total, "selected_queues": sorted(selected),
               "empty_selected_queues": sorted(empty), "covered": total}
    if total == 0:
        return Check("delivery", FAIL, f"the host received no frame (sent {report.sent})",
                     numbers, empty)
    # The line side alone can fill every queue: a card that takes nothing
    # from the host must still fail.
    if report.sent == 0:
        return Check("delivery", FAIL, f"the host could send no frame (sent 0); received "
                     f"{total}, from the line side alone", numbers, empty)
    if empty:
        return Check("delivery", FAIL, "queue " + ", ".join(str(q) for q in empty) +
                     f" received nothing though the flows select it "
                     f"(received {total} in all)", numbers, empty)
    return Check("delivery", PASS, f"received {total}; {counted(len(selected), 'queue')} "
                 f"selected by {counted(len(report.flows), 'flow')}, each received frames",
                 numbers)


def host_to_card(report):
    """Every frame rxfan sent was taken by the card (h2c packets), and
    exactly those without a tuple the card hashes (--frames: later
    fragments, neither TCP nor UDP, not IPv4; none of the TCP frame) were
    counted as errors."""
    untupled = report.sent_without_tuple
    numbers = {"sent": report.sent, "h2c_packet": report.h2c_packet,
               "h2c_error": report.h2c_error, "sent_without_tuple": untupled,
               "covered": report.sent}
    seen = (f"sent {_host(report.sent)}, "
            f"h2c packet {report.h2c_packet}, h2c error {report.h2c_error}")
    if untupled:
        seen += f", {_host(untupled)} of them sent without a tuple"
    if report.h2c_packet == wrap(report.sent) and report.h2c_error == wrap(untupled):
        return Check("host-to-card", PASS, seen, numbers)
    errors = "the frames sent without a tuple mod 2^32" if untupled else "0"
    return Check("host-to-card", FAIL, seen + "; expected h2c packet = sent mod 2^32 "
                 f"and h2c error {errors}", numbers)


def card_to_host(report, ring_room, ring_room_from, line_low, line_high, line_injected=0):
    """Every frame the card took is delivered or counted as a c2h error, and
    the host received what the card delivered, less at most what the rings
    can still hold at stop where the run could not drain (no --drain, or a
    line side still sending); a drain asked for that did not settle fails.

    taken = h2c packet - h2c error; the line side's share of the c2h counters
    as read lies in [line_low, line_high] (0 and 0 without a line side), so
    taken + line_low <= c2h packet + c2h error <= taken + line_high, mod 2**32.
    ring_bound = 16 * ring_room: frames delivered into the rings that the
    receive lcores had not taken when they stopped. After a drain that
    settled the host's frames are all received: received = c2h packet, but
    for the line side's, which keeps injecting. Those injected after the
    counters were read (line_injected - line_high) the host may still have
    received; those injected after the receive lcores stopped may still sit
    in the rings, at most line_high and ring_bound."""
    taken = wrap(report.h2c_packet - report.h2c_error)
    accounted = wrap(report.c2h_packet + report.c2h_error)
    spread = line_high - line_low
    balance_ok = 0 <= spread and wrap(accounted - taken - line_low) <= spread
    received = sum(report.received)
    ring_bound = QUEUES * ring_room
    in_rings = wrap(report.c2h_packet - received)
    drain = report.drain
    settled = drain is not None and drain["settled"]
    # Only a run that could not drain may leave frames in the rings: one
    # without --drain, or with a line side that goes on sending. A drain
    # asked for that did not settle leaves the card's frames unaccounted.
    # Without a line side the host's frames in the rings are at most
    # rxfan's window, when one held them.
    line_sending = line_high > 0 or line_injected > 0
    unsettled = drain is not None and not settled and not line_sending
    if report.window is not None and not line_sending:
        ring_bound = min(ring_bound, report.window["size"])
    late_bound = max(line_injected - line_high, 0)
    left_bound = min(line_high, ring_bound)
    late = wrap(received - report.c2h_packet)
    signed = late if late < COUNTER_WRAP // 2 else late - COUNTER_WRAP
    if settled:
        rings_ok = -left_bound <= signed <= late_bound
    else:
        rings_ok = not unsettled and in_rings <= ring_bound
    numbers = {"h2c_packet": report.h2c_packet, "h2c_error": report.h2c_error,
               "c2h_packet": report.c2h_packet, "c2h_error": report.c2h_error,
               "line_side_low": line_low, "line_side_high": line_high,
               "received": received, "ring_room": ring_room,
               "ring_room_from": ring_room_from, "ring_bound": ring_bound,
               "c2h_packet_less_received": in_rings, "drain": drain,
               "line_side_after_read": late_bound, "line_side_in_rings": left_bound,
               "covered": accounted}
    line = f" + line side {line_low}" + (f"..{line_high}" if line_high != line_low else "")
    balance = (f"c2h packet {report.c2h_packet} + c2h error {report.c2h_error} = {accounted}, "
               f"h2c packet {report.h2c_packet} - h2c error {report.h2c_error}{line}")
    if settled:
        slack = [f"{late_bound} more after the counters were read"] * bool(late_bound) + \
            [f"{left_bound} fewer still in the rings"] * bool(left_bound)
        allowed = f", up to the line side's {' or '.join(slack)}" if slack else ""
        rings = (f"after a settled drain received {_host(received)} - c2h packet "
                 f"{report.c2h_packet} = {signed}"
                 f"{', expected 0' + allowed if not rings_ok else allowed}")
    elif unsettled:
        gap = (f"{-signed} frames delivered and unaccounted for" if signed < 0 else
               f"{signed} more received than delivered" if signed > 0 else
               "as many received as delivered, yet the card did not settle")
        rings = (f"the drain asked for did not settle within {drain['seconds']:g} s: received "
                 f"{_host(received)} - c2h packet {report.c2h_packet}: {gap}")
    elif rings_ok:
        rings = f"c2h packet - received = {in_rings} <= ring_bound {ring_bound}"
    elif wrap(received - report.c2h_packet) < COUNTER_WRAP // 2:
        rings = (f"received {_host(received)} is {wrap(received - report.c2h_packet)} more than "
                 f"c2h packet {report.c2h_packet}")
    else:
        bound = f"16 x ring_room {ring_room} from {ring_room_from}"
        if ring_bound < QUEUES * ring_room:
            bound = f"rxfan's window of {ring_bound}, below {bound}"
        rings = (f"c2h packet {report.c2h_packet} - received {_host(received)} = {in_rings}, above "
                 f"ring_bound {ring_bound} ({bound})")
    if drain is not None and not settled and not unsettled:
        rings += (f" (the drain did not settle within {drain['seconds']:g} s, "
                  "with the line side sending)")
    # Where the run could not drain the frames still in the rings at stop
    # are neither received nor lost, and rxfan's window counts them too.
    waiting = 0 if settled or unsettled else \
        min(in_rings if in_rings < COUNTER_WRAP // 2 else 0, ring_bound)
    lost = _unaccounted(report.window, waiting)
    if report.window is not None:
        numbers["window"] = report.window
    if balance_ok and rings_ok and not lost:
        return Check("card-to-host", PASS, f"{balance}; {rings}", numbers)
    relation = "outside that range" if spread else "not equal"
    why = [] if balance_ok else [f"{balance}: {relation} (mod 2^32)"]
    if not rings_ok:
        why.append(rings)
    if lost:
        why.append(lost)
    return Check("card-to-host", FAIL, "; ".join(why), numbers)


def _unaccounted(window, waiting):
    """rxfan's closed loop: frames it sent that were, at the end, neither
    received nor counted lost by the card, but for the waiting frames that
    may still sit in the rings. The card lost them without a count,
    whatever its counters say."""
    if window is None or window["unaccounted"] <= waiting:
        return ""
    given_up = window["given_up"]
    rings = f", {waiting} of them maybe still in the rings" if waiting else ""
    return (f"{counted(window['unaccounted'], 'frame')} sent were neither received nor counted "
            f"lost by the card (rxfan's window of {window['size']}"
            + (f", which gave up {given_up} after stalls" if given_up else "") + f"{rings})")


def on_nothing(check):
    """A check that covered no frame and no record has shown nothing of the
    card: it fails, and says so, rather than pass on nothing."""
    if check.result != PASS or check.numbers.get("covered", 1) != 0:
        return check
    return Check(check.name, FAIL, f"covered no frame or record, so it shows nothing "
                 f"({check.summary})", check.numbers, check.queues)


def _log_fault(scan, received, want, required):
    if scan.error:
        return f"dump_log_{scan.queue}: cannot be read: {scan.error}"
    if not scan.exists:
        return f"dump_log_{scan.queue} is missing" if required else None
    if scan.bad_record is not None:
        return f"dump_log_{scan.queue}: record {scan.bad_record} is malformed"
    if scan.partial:
        return (f"dump_log_{scan.queue}: ends in a partial record of {scan.partial} "
                f"bytes after {scan.records} records")
    if scan.records != want:
        return (f"dump_log_{scan.queue}: {scan.records} records, expected {want}: "
                f"the host received {received} frames on queue {scan.queue}")
    return None


def dump_logs(report, scans, cap, rsscheck=None, beside_host=False, differ=None):
    """Each queue's log holds one well-formed record per frame the host
    received on it, up to the cap (None: no cap known). beside_host: the
    routing check was made on rxfan's own logs, and rsscheck is its verdict
    on these (a routing Check; None when they are not written); differ:
    where each queue's log first differs from the host's, by queue. Logs that
    are off (cap 0), or that a card beside rxfan's logs wrote none of, are
    said to be "not written"."""
    if cap == 0 or (beside_host and not any(s.exists for s in scans)):
        why = "the card's cap is 0" if cap == 0 else "no dump_log_N of the card's"
        return Check("dump logs", PASS, f"not written ({why})", {"cap": cap, "written": False})
    queues = {}
    for scan in scans:
        want = report.received[scan.queue]
        if cap is not None:
            want = min(want, cap)
        fault = _log_fault(scan, report.received[scan.queue], want, required=True)
        fault = "; ".join(filter(None, (fault, (differ or {}).get(scan.queue))))
        if fault:
            queues[scan.queue] = fault
    numbers = {"cap": cap, "records": [s.records for s in scans],
               "received": list(report.received), "covered": sum(s.records for s in scans)}
    capped = "no cap" if cap is None else f"cap {cap}"
    why = [queues[q] for q in sorted(queues)]
    if rsscheck is not None:
        numbers["rsscheck"] = rsscheck.numbers
        if rsscheck.result == ERROR:
            return Check("dump logs", ERROR, rsscheck.summary, numbers, queues)
        for q, said in rsscheck.queues.items():
            queues[q] = "; ".join(filter(None, (queues.get(q), said)))
        if rsscheck.result == FAIL:
            why.append(f"{rsscheck.summary} in rsscheck-card.out")
    if queues:
        return Check("dump logs", FAIL, "; ".join(why) + f" ({capped})", numbers, queues)
    routed = "; rsscheck passed every queue" if rsscheck is not None else ""
    return Check("dump logs", PASS, f"every log holds one well-formed record per frame "
                 f"received ({capped}){routed}", numbers)
