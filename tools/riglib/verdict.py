"""The verdict: the checks together, per queue, as lines for a person,
and the exit status (0 every check passed, 1 one failed, 2 one could not be
made)."""

from dataclasses import dataclass, field

from .checks import ERROR, FAIL, PASS
from .facts import QUEUES
from .report import direction_queues

SHOWN_BLOCKS = 3   # queues shown under a failing line of these checks
SHOWN_MESSAGES = 3  # the run's messages shown under a check's line
# The checks whose first failure of a queue is worth a line of its own
# (rsscheck's block, the first frame or record that failed), and where the
# rest are.
DETAILED = {"routing": "rsscheck.out", "per frame": "verdict.json", "only sent": "verdict.json"}


@dataclass
class QueueResult:
    queue: int
    received: int
    records: int
    flows: int
    result: str
    why: list = field(default_factory=list)


@dataclass
class Verdict:
    checks: list
    queues: list
    result: str
    status: int
    diagnosis: object = None     # diagnosis.Diagnosis of a wrong hash or queue
    budget_pct: float = None    # the c2h-error budget completeness judged by


def decide(checks, report, scans, budget_pct=None):
    if any(c.result == ERROR for c in checks):
        result, status = ERROR, 2
    elif any(c.result == FAIL for c in checks):
        result, status = FAIL, 1
    else:
        result, status = PASS, 0
    queues = []
    directions = direction_queues(report)
    for q in range(QUEUES):
        why = [f"{c.name}: {c.queues[q]}" for c in checks if q in c.queues]
        res = FAIL if why else (ERROR if result == ERROR else PASS)
        queues.append(QueueResult(q, report.received[q], scans[q].records,
                                  sum(1 for both in directions if q in both), res, why))
    return Verdict(checks, queues, result, status, budget_pct=budget_pct)


def _label(result):
    return {PASS: "pass", FAIL: "FAIL", ERROR: "NOT JUDGED"}[result]


def lines(verdict):
    out = []
    width = max(len(c.name) for c in verdict.checks) + 2
    for c in verdict.checks:
        out.append(f"{c.name + ':':<{width}} {_label(c.result):<4}  {c.summary}")
        if c.name in DETAILED and c.result == FAIL:
            blamed = sorted(c.queues)
            for q in blamed[:SHOWN_BLOCKS]:
                out.append(f"{'':<{width}}   queue {q}: {c.queues[q]}")
            if len(blamed) > SHOWN_BLOCKS:
                # Routing judged per frame (--rekey) has its queues in
                # verdict.json, not in rsscheck's output.
                where = "verdict.json" if "rekey" in c.numbers else DETAILED[c.name]
                out.append(f"{'':<{width}}   ({len(blamed) - SHOWN_BLOCKS} more queues "
                           f"in {where})")
        for m in c.messages[:SHOWN_MESSAGES]:
            out.append(f"{'':<{width}}   {m}")
        more = len(c.messages) - SHOWN_MESSAGES + c.messages_more
        if more > 0:
            out.append(f"{'':<{width}}   ({more} more messages in verdict.json and rxfan.log)")
    if verdict.diagnosis is not None:
        out.append(f"{'diagnosis:':<{width}} {'':<4}  {verdict.diagnosis.text}")
    out.append(f"{'overall:':<{width}} {_label(verdict.result):<4}  {overall_why(verdict)}")
    return out


def overall_why(verdict):
    """The verdict's last line's words: which checks failed or were not
    made."""
    failed = [c.name for c in verdict.checks if c.result == FAIL]
    unjudged = [c.name for c in verdict.checks if c.result == ERROR]
    if verdict.result == PASS:
        return f"all {len(verdict.checks)} checks passed"
    if verdict.result == FAIL:
        return "failed: " + ", ".join(failed)
    return "could not judge: " + ", ".join(unjudged) + \
        ("; failed: " + ", ".join(failed) if failed else "")
