"""rig throughput: the highest rate at which the card delivers what the host
offers it with a loss of at most --loss PCT, found as RFC 2544 finds a
device's throughput. Each trial is one run of rxfan, open loop and paced
(--window 0 --rate R), made and judged as rig run makes and judges it; the
first at the line rate, then a binary search between the highest rate that
passed and the lowest that failed, until they are --resolution PCT of the
line rate apart. A trial passes when its frames were routed and checked
sound and it lost at most the share allowed of what the host offered; the
throughput is the most a passing trial offered. Exit status 0: a rate
passed and no trial misrouted, 1: a trial's frames failed, or the card's
losses let no rate pass, 2: a trial could not be run or judged, or the
host let no rate pass."""

import io
import math
import os
import sys
from dataclasses import dataclass

from . import RigError, judge, runner
from .checks import ERROR, FAIL, PASS
from .facts import DEFAULT_LINK_GBPS, FRAME_BYTES, WIRE_OVERHEAD_BYTES
from .frame_checks import host_behind
from .throughputout import table, write_outputs

# The verdict's checks that judge every trial's frames: a trial that fails
# one fails the whole command, at any rate.
FRAME_CHECKS = ("routing", "per frame")
# Records each trial's logs hold at most per queue, rxfan's and the
# stand-in's: the routing check covers each queue's first frames, and a
# search of a few trials at up to 8.5 Mpps does not fill the disk.
TRIAL_LOG_CAP = 100000
LINK_GBPS_RANGE = (1, 1000)     # the stand-in's CARDSIM_GBPS
# A paced sender on a busy host falls short of the rate asked (its sleeps
# run long): each trial is judged at the rate it offered, and one that
# offered less than this share of the rate asked says so. The throughput is
# the most a passing trial offered, the link's when that is this share of
# the line rate.
OFFERED_SHARE = 0.95


def wire_bits():
    return (FRAME_BYTES + WIRE_OVERHEAD_BYTES) * 8


def pps_of(gbps):
    """Frames per second of rxfan's frames on a link of gbps."""
    return gbps * 1e9 / wire_bits()


def gbps_of(pps):
    return pps * wire_bits() / 1e9


def stand_in_gbps(env):
    """The stand-in's link, as the caller's CARDSIM_GBPS sets it (the
    stand-in's default else); the null device under it reports a speed of
    its own, which is not the card's."""
    text = env.get("CARDSIM_GBPS")
    if text is None:
        return DEFAULT_LINK_GBPS
    lo, hi = LINK_GBPS_RANGE
    if not (text.isascii() and text.isdigit()) or not lo <= int(text) <= hi or \
            (text[0] == "0" and len(text) > 1):
        raise RigError(f"CARDSIM_GBPS={text!r} is not a link speed of {lo} to {hi} Gb/s")
    return int(text)


def reported_gbps(report):
    """A real card's link, as its port reports it; None when it does not."""
    return report.link_speed_mbps / 1000 if report.link_speed_mbps else None


@dataclass
class Trial:
    number: int
    asked_pps: int
    directory: str
    offered_pps: float = 0.0
    sent: int = 0
    received: int = 0
    lost: int = 0
    loss_pct: float = 0.0
    c2h_error: int = 0
    frames: str = ERROR          # the frame checks together: pass, fail or error
    result: str = ERROR          # the trial's: pass, fail or error
    why: str = ""
    host_behind: bool = None     # of an open-loop trial with c2h errors
    status: int = 2              # the trial's verdict's exit status, as rig run's


def frames_result(verdict):
    """The frame checks' result and, when not pass, the first that was not."""
    named = [c for c in verdict.checks if c.name in FRAME_CHECKS]
    for c in named:
        if c.result != PASS:
            return c.result, f"{c.name}: {c.summary}"
    return PASS, ""


def judge_trial(trial, verdict, report, screens, room, loss_pct):
    """Fills in the trial from its verdict and report. A trial is judged at
    the rate the host offered, which a busy host's paced sender may leave
    short of the rate asked: the line says so."""
    trial.status = verdict.status
    trial.sent, trial.received = report.sent, sum(report.received)
    trial.c2h_error = report.c2h_error
    trial.offered_pps = report.rate["offered_pps"] if report.rate else \
        report.sent / report.seconds if report.seconds else 0.0
    trial.lost = max(report.sent - trial.received, 0)
    trial.loss_pct = 100 * trial.lost / report.sent if report.sent else 100.0
    if report.c2h_error:
        trial.host_behind = host_behind(report, screens, room)[0]
    trial.frames, trial.why = frames_result(verdict)
    short = []
    if trial.offered_pps < trial.asked_pps * OFFERED_SHARE:
        short = [f"offered {trial.offered_pps / 1e6:.3f} of the "
                 f"{trial.asked_pps / 1e6:.3f} Mpps asked"]
    if trial.frames != PASS:
        trial.result = trial.frames
    elif report.sent == 0:
        trial.result, trial.why = FAIL, "the host could send no frame"
    elif trial.loss_pct > loss_pct:
        trial.result = FAIL
        trial.why = "; ".join([f"lost {trial.lost} of {trial.sent} ({trial.loss_pct:.3f}%)",
                               *short])
    else:
        trial.result, trial.why = PASS, "; ".join(short)
    return trial


def most_trials(resolution_pct):
    """The search's trials at most: as many as halving the line rate down
    to the resolution takes, and a few more for a host whose sender does
    not offer what it is asked."""
    return math.ceil(math.log2(100 / resolution_pct)) + 4


def search(line_pps, resolution_pct, run_trial):
    """RFC 2544's binary search over the rates the host offered: the first
    trial at the line rate, then each halfway between the most a passing
    trial offered (0 before any) and the least a failing one did, until the
    two are resolution_pct of the line rate apart. A passing trial that
    offered less than it was asked shows where the sender could reach no
    higher: the rate asked bounds the search too. run_trial(number, rate)
    returns the Trial; a trial whose frames failed or that could not be
    judged ends the search. Returns the trials and the passing one that
    offered the most (None: none passed)."""
    step = line_pps * resolution_pct / 100
    low, high, best, trials = 0.0, float(line_pps), None, []
    rate = line_pps
    while len(trials) < most_trials(resolution_pct):
        trial = run_trial(len(trials) + 1, max(int(round(rate)), 1))
        trials.append(trial)
        if trial.frames != PASS:
            break
        if trial.result == PASS:
            # Offered within a step of the rate asked (the bucket's
            # rounding, the sender's last batch) is the rate asked passing;
            # further below it, the sender could go no higher.
            if trial.offered_pps >= trial.asked_pps - step:
                low = max(low, trial.asked_pps)
            else:
                low = max(low, trial.offered_pps)
                high = min(high, trial.asked_pps)
            if best is None or trial.offered_pps > best.offered_pps:
                best = trial
        else:
            high = min(high, trial.offered_pps or rate)
        if low >= line_pps * OFFERED_SHARE or high - low <= step or high <= 1:
            break
        rate = (low + high) / 2
    return trials, best


def limit(trials, best, line_pps):
    """What held the rate down: the card's link, the host, or the card's
    losses, with the trial that shows it: the lowest rate that failed above
    the throughput, or else the sender that offered no more."""
    if best is not None and best.offered_pps >= line_pps * OFFERED_SHARE:
        return "the card's link"
    above = [t for t in trials if t.result != PASS and
             (best is None or t.asked_pps > best.asked_pps)]
    if not above:
        most = max(t.offered_pps for t in trials) if trials else 0
        return f"the host: its sender offered at most {most / 1e6:.3f} Mpps"
    t = min(above, key=lambda t: t.asked_pps)
    at = f"trial {t.number} at {t.asked_pps / 1e6:.3f} Mpps"
    if t.frames != PASS:
        return f"the card's frames ({at}: {t.why})"
    if t.sent == 0:
        return f"the host or the card: nothing was sent ({at})"
    # Frames neither received nor counted as c2h errors the card lost
    # whatever the host did; those it counted met a full ring, which a host
    # behind fills as well as a card that drops.
    if t.lost > t.c2h_error:
        return f"the card's losses ({at}: {t.why}, {t.lost - t.c2h_error} not counted)"
    if t.host_behind:
        return f"the host: its receive lcores were behind ({at}: {t.why})"
    return f"the host or the card, which cannot be told ({at}: {t.why})"


def result_line(best, line_pps, line_gbps, held):
    if best is None:
        return f"throughput: no rate passed, down to the search's resolution; limited by {held}"
    rate = best.offered_pps
    return (f"throughput: {rate / 1e6:.3f} Mpps ({gbps_of(rate):.2f} Gb/s), "
            f"{100 * rate / line_pps:.1f}% of the {line_gbps:g} Gb/s line rate; "
            f"limited by {held}")


def status_of(trials, best, held):
    """2 when a trial could not be judged, or no rate passed for the host's
    sake: the card was not measured; 1 when a trial's frames failed, or no
    rate passed for the card's losses; else 0."""
    if any(t.result == ERROR for t in trials):
        return 2
    if any(t.frames != PASS for t in trials):
        return 1
    if best is None:
        return 2 if held.startswith("the host") else 1
    return 0


class Trials:
    """Runs the search's trials, each in a directory of its own under the
    search's: rxfan paced at the trial's rate, open loop, then the
    verdict, printed in one line."""

    def __init__(self, args, card, top):
        self.args, self.card, self.top = args, card, top
        self.line_gbps = None if card.real_card else stand_in_gbps(os.environ)

    def run(self, number, rate):
        args = self.args
        out = os.path.join(self.top, f"trial-{number:02d}")
        trial = Trial(number, rate, out)
        label = f"trial {number} at {rate / 1e6:.3f} Mpps"
        print(f"rig: {label} ({100 * rate / pps_of(self.line_gbps or DEFAULT_LINK_GBPS):.1f}%"
              f" of the line rate), {args.trial_seconds} s in {out}", flush=True)
        try:
            runner.make_run_dir(None, out)
            cap = str(TRIAL_LOG_CAP)
            self.card.make_run(out, args.trial_seconds, (args.idle, 0, rate), label,
                               more_argv=["--capture-max", cap],
                               more_env={"CARDSIM_DUMP_MAX": cap})
            quiet = io.StringIO()
            verdict, report, card_log, screens = judge.judge_verdict_full(
                out, self.card.rsscheck, quiet, real_card=self.card.real_card)
        except runner.Stopped as e:
            raise RigError(f"{label}: {e}; the search is not judged") from None
        except RigError as e:
            trial.why = str(e).splitlines()[0]
            print(f"rig: {label}: {e}", file=sys.stderr, flush=True)
            return trial
        if card_log.link_gbps not in (None, self.line_gbps):
            raise RigError(f"{label}: the card stand-in says its link is "
                           f"{card_log.link_gbps} Gb/s, not the {self.line_gbps} Gb/s of "
                           "CARDSIM_GBPS: the search is not judged")
        judge_trial(trial, verdict, report, screens, card_log.ring_room, args.loss)
        if self.card.real_card and self.line_gbps is None:
            self.line_gbps = reported_gbps(report) or DEFAULT_LINK_GBPS
        print(f"rig: {label}: {trial.result}, offered {trial.offered_pps / 1e6:.3f} Mpps, "
              f"received {trial.received} of {trial.sent}, lost {trial.lost} "
              f"({trial.loss_pct:.3f}%), c2h error {trial.c2h_error}"
              + (f"; {trial.why}" if trial.why else ""), flush=True)
        return trial


def run_search(args, card, runs_home):
    top = runner.make_run_dir(runs_home, args.out)
    trials = Trials(args, card, top)
    print(f"rig: throughput search in {top}", flush=True)
    done = []
    if trials.line_gbps is None:
        # A real card's link is known from its first report: the first
        # trial, at 100 Gb/s's rate, says it; it stands as the search's
        # first when the link is that fast, and the search starts anew
        # from the link's rate when it is slower.
        done.append(trials.run(1, int(round(pps_of(DEFAULT_LINK_GBPS)))))
        if done[0].result == ERROR or done[0].frames != PASS:
            return finish(top, done, None, pps_of(DEFAULT_LINK_GBPS), DEFAULT_LINK_GBPS)
    line_gbps = trials.line_gbps or DEFAULT_LINK_GBPS
    line_pps = pps_of(line_gbps)
    reuse = done and done[0].asked_pps == int(round(line_pps))
    offset = 0 if reuse else len(done)

    def run_trial(number, rate):
        if reuse and number == 1:
            return done[0]
        return trials.run(number + offset, rate)
    found, best = search(line_pps, args.resolution, run_trial)
    return finish(top, done[:offset] + found, best, line_pps, line_gbps)


def finish(top, trials, best, line_pps, line_gbps):
    held = limit(trials, best, line_pps)
    status = status_of(trials, best, held)
    line = result_line(best, line_pps, line_gbps, held)
    print(f"rig: throughput verdict on {top}:")
    for row in table(trials):
        print(row)
    print(line)
    sys.stdout.flush()
    write_outputs(top, trials, best, line_pps, line_gbps, held, line, status)
    return status
