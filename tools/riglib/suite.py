"""rig suite, the card validation suite: one run of rxfan per case, each
made and judged as rig run makes and judges it, then one verdict for all.
On a real card (--eal ARGS --rxfan PATH) each case runs as rig run --eal
runs, the host checked once for all. The cases load the card with other
keys, another hash length and other flow counts than a plain run, and send
it every frame shape at several lengths, so that a card that is right only
under the rig's default key and length, or only for the untagged 1450-byte
TCP frame, which every plain run uses, fails the suite. Exit status 0: every case passed, 1: one failed, 2: one could not
be run or judged."""

import os
import sys
from dataclasses import dataclass, field

from . import RigError, judge, runner
from .checks import ERROR, PASS
from .facts import DEFAULT_HASH_LEN, DEFAULT_KEY
from .asked import dead_queue_hidden, run_with, traffic_of
from .keys import key_text
from .suiteout import table, write_suite_outputs

# The first 16 bytes of the published Toeplitz verification key
# (tests/data/toeplitz-ipv4.tsv), four different words: a card that ignores
# the key registers, swaps their order or repeats the first word hashes
# otherwise under it.
VERIFICATION_KEY = (0x6D5A56DA, 0x255B0EC2, 0x4167253D, 0x43A38FB0)
# Symmetric as the default is (its 16-bit halves repeat), but another key:
# under it a card that hashes with the default key whatever it is given
# sends the flows to other queues (the test flow to 7 rather than 2).
SECOND_SYMMETRIC_KEY = (0x3B1E3B1E,) * 4


@dataclass(frozen=True)
class Case:
    name: str
    key: tuple = DEFAULT_KEY
    hash_len: int = DEFAULT_HASH_LEN
    flows: int = 64
    # rxfan's --frames and --sizes; None: the suite's own (rxfan's default
    # unless given).
    frames: str = None
    sizes: str = None
    # rxfan --rekey: the key written halfway through the case's traffic;
    # None: the key is written once, before traffic.
    rekey: tuple = None


CASES = (
    Case("seed-key"),
    Case("symmetric-key", key=SECOND_SYMMETRIC_KEY),
    Case("four-word-key", key=VERIFICATION_KEY),
    Case("length-64", hash_len=64),
    Case("1-flow", flows=1),
    Case("512-flows", flows=512),
    # Every shape the card parses, short and long: a parser right only for
    # the untagged 1450-byte TCP frame fails here.
    Case("frame-mix", frames="all", sizes="imix"),
    # The key changed while traffic flows, as DPDK's RSS tests re-key a
    # running port: a card that latches the key it had when traffic began
    # goes on routing by that one.
    Case("rekey", rekey=VERIFICATION_KEY),
)


@dataclass
class CaseResult:
    case: Case
    directory: str
    result: str                 # pass, fail or error (not run or not judged)
    status: int                 # the case's own exit status, as rig run's
    checks: list = field(default_factory=list)     # the verdict's checks
    reason: str = ""            # why the case failed or was not run
    note: str = ""              # what the case cannot show of the fault
    diagnosis: object = None    # the verdict's diagnosis of a wrong hash


def _first_reason(verdict):
    for c in verdict.checks:
        if c.result != PASS:
            return f"{c.name}: {c.summary}"
    return ""


def run_case(case, label, card, directory, args):
    """One case as rig run makes it, on the card stand-in or a real card;
    its verdict lines go to standard output."""
    out = runner.make_run_dir(None, directory)
    card = card.with_case(case.flows, case.key, case.hash_len)
    frames = runner.frames_argv(case.frames or args.frames, case.sizes or args.sizes)
    rekey = [] if case.rekey is None else \
        ["--rekey", f"{round(args.seconds / 2, 3):g}:{key_text(case.rekey)}"]
    given = " ".join([run_with(case.flows, case.key, case.hash_len), *frames, *rekey])
    print(f"rig: {label} ({given}): running rxfan for {args.seconds} s in {out}", flush=True)
    card.make_run(out, args.seconds, traffic_of(args), label, more_argv=frames + rekey)
    print(f"rig: verdict on {label}:")
    verdict = judge.judge_verdict(out, card.rsscheck, budget_pct=args.c2h_error_budget,
                                  real_card=card.real_card)
    return CaseResult(case, out, verdict.result, verdict.status, verdict.checks,
                      _first_reason(verdict), diagnosis=verdict.diagnosis)


def _hidden_note(rxfan, fault, case):
    queues = dead_queue_hidden(rxfan, fault, case.flows, case.key, case.hash_len)
    if queues is None:
        return ""
    return (f"{fault} cannot show here: the flows select only "
            f"queue{'s' * (len(queues) > 1)} {', '.join(map(str, queues))}")


def run_suite(args, card, runs_home):
    """Every case in turn, each in a directory of its own under the
    suite's; a case that cannot be run or judged is said so and the next
    one runs. A signal to the rig stops the whole suite."""
    top = runner.make_run_dir(runs_home, args.out)
    print(f"rig: suite of {len(CASES)} cases in {top}", flush=True)
    results = []
    for i, case in enumerate(CASES, 1):
        label = f"case {i}/{len(CASES)} {case.name}"
        directory = os.path.join(top, case.name)
        try:
            result = run_case(case, label, card, directory, args)
        except runner.Stopped as e:
            raise RigError(f"{label}: {e}; the suite is not judged") from None
        except RigError as e:
            sys.stdout.flush()
            print(f"rig: {label}: {e}", file=sys.stderr, flush=True)
            result = CaseResult(case, os.path.abspath(directory), ERROR, 2,
                                reason=str(e).splitlines()[0])
        result.note = _hidden_note(card.rxfan, args.fault, case)
        results.append(result)
    status = max(r.status for r in results)
    print(f"rig: suite verdict on {top}:")
    for line in table(results):
        print(line)
    sys.stdout.flush()
    write_suite_outputs(top, results, args, status)
    return status

