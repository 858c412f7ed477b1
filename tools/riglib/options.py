"""The rig's command line: one parser per value, each refusing a bad or empty
value with a line that names it, and a bad command line as a whole in one
line (exit status 2); --help shows the usage. A fault that the run's flows
cannot show is refused too, before anything runs."""

import argparse
import sys

from . import RigError
from .facts import (DEFAULT_C2H_ERROR_BUDGET, DEFAULT_HASH_LEN, DEFAULT_KEY, FAULTS, QUEUES,
                    TEST_FLOW)
from .toeplitz import key_value, queue_of, reverse


class Parser(argparse.ArgumentParser):
    """argparse, but an error is one line, as every other refusal of the
    rig's; the usage is for --help."""

    def error(self, message):
        sys.stderr.write(f"{self.prog}: {message} (see {self.prog} --help)\n")
        sys.exit(2)


def whole(lo, hi):
    """Digits alone, as rxfan takes its counts: no sign, no blank, and no
    leading zero, which C's strtoul would read as octal."""
    def parse(text):
        if text == "":
            raise argparse.ArgumentTypeError("empty value, expected a whole number")
        if not text.isdigit() or not text.isascii():
            raise argparse.ArgumentTypeError(f"{text!r} is not a whole number")
        if text[0] == "0" and len(text) > 1:
            raise argparse.ArgumentTypeError(f"{text!r} has a leading zero")
        n = int(text)
        if not lo <= n <= hi:
            raise argparse.ArgumentTypeError(f"{n} is out of range ({lo} to {hi})")
        return n
    parse.__name__ = "whole number"
    return parse


def fault(text):
    """NAME or NAME:N, as the card stand-in's CARDSIM_FAULT takes it."""
    name, colon, arg = text.partition(":")
    if name not in FAULTS:
        raise argparse.ArgumentTypeError(
            f"unknown fault {name!r} (one of: {', '.join(FAULTS)})")
    if FAULTS[name] is None:
        if colon:
            raise argparse.ArgumentTypeError(f"fault {name} takes no argument")
        return name
    form, lo, hi = FAULTS[name]
    if not colon:
        raise argparse.ArgumentTypeError(f"fault {name} needs an argument: {name}:{form}")
    try:
        n = whole(lo, hi)(arg)
    except argparse.ArgumentTypeError as e:
        raise argparse.ArgumentTypeError(f"fault {name}: {e}") from None
    return f"{name}:{n}"


def percent(text):
    """A share in percent, 0 to 100: digits, with a decimal fraction or not."""
    whole_part, dot, fraction = text.partition(".")
    if text == "" or not (whole_part.isdigit() and whole_part.isascii()) or \
            (dot and not (fraction.isdigit() and fraction.isascii())):
        raise argparse.ArgumentTypeError(f"{text!r} is not a percentage (digits, as 5 or 0.5)")
    value = float(text)
    if value > 100:
        raise argparse.ArgumentTypeError(f"{text} is out of range (0 to 100)")
    return value


def add_budget(p):
    p.add_argument("--c2h-error-budget", type=percent, default=DEFAULT_C2H_ERROR_BUDGET,
                   metavar="PCT", dest="c2h_error_budget",
                   help="the share of the frames the card delivered or dropped that it may "
                        f"count as c2h errors, in percent (default {DEFAULT_C2H_ERROR_BUDGET:g})")


def directory(text):
    if text == "":
        raise argparse.ArgumentTypeError("empty value, expected a directory")
    return text


def parser():
    p = Parser(
        prog="rig", description="Runs rxfan on the card stand-in and judges the run.")
    cmds = p.add_subparsers(dest="command", metavar="{run,judge,test}")
    cmds.required = True

    run = cmds.add_parser("run", help="build, run rxfan for a few seconds, judge the run")
    run.add_argument("--seconds", type=whole(1, 86400), default=5, metavar="N",
                     help="seconds of traffic, from the transmit lcore's start (default 5)")
    run.add_argument("--flows", type=whole(1, 512), default=64, metavar="N",
                     help="flows of rxfan's test frames (default 64: every queue, "
                          "both directions)")
    run.add_argument("--line-flows", type=whole(0, 1 << 20), default=0, metavar="N",
                     help="flows that the card's line side adds (default 0)")
    run.add_argument("--seed", type=whole(0, (1 << 64) - 1), default=1, metavar="N",
                     help="seed of the line-side flows (default 1)")
    one = run.add_mutually_exclusive_group()
    one.add_argument("--fault", type=fault, metavar="NAME[:N]",
                     help="a faulty card: " + ", ".join(
                         n + (f":{row[0]}" if row else "") for n, row in FAULTS.items()))
    one.add_argument("--misroute", type=whole(*FAULTS["misroute"][1:]), metavar="N",
                     help="short for --fault misroute:N")
    one.add_argument("--stall", action="store_true", help="short for --fault stall")
    run.add_argument("--period", type=whole(0, 86399), default=1, metavar="N",
                     help="rxfan's statistics period in seconds (default 1; 0: no screen)")
    run.add_argument("--out", type=directory, metavar="DIR",
                     help="the run's directory, new or empty (default runs/<time>-XXXX)")
    add_budget(run)

    judge = cmds.add_parser("judge", help="judge a run directory again from its files")
    judge.add_argument("dir", type=directory, metavar="DIR")
    add_budget(judge)

    cmds.add_parser("test", help="build and run every test")
    return p


def fault_of(args):
    if args.misroute is not None:
        return f"misroute:{args.misroute}"
    if args.stall:
        return "stall"
    return args.fault


def flow_queues(flows):
    """The queues that rxfan's first flows select, both directions, under
    the key and length the rig's runs use. rxfan picks flow k so that its
    forward direction lands on (q0 + k) mod 16 and its reverse on
    (r0 + k) mod 16, q0 and r0 being the test flow's two queues
    (docs/rxfan.md); the rig's tests hold this to rxfan's reports."""
    key = key_value(DEFAULT_KEY)
    q0 = queue_of(TEST_FLOW, key, DEFAULT_HASH_LEN)
    r0 = queue_of(reverse(TEST_FLOW), key, DEFAULT_HASH_LEN)
    return sorted({(q + k) % QUEUES for q in (q0, r0) for k in range(min(flows, QUEUES))})


def check_fault_shows(fault, flows):
    """A dead queue that none of the run's flows selects receives nothing
    either way, and the run would pass a faulty card."""
    name, _, arg = (fault or "").partition(":")
    if name != "dead-queue":
        return
    queues = flow_queues(flows)
    if int(arg) not in queues:
        listed = ", ".join(map(str, queues))
        raise RigError(f"--fault {fault} cannot show with --flows {flows}: rxfan's flows "
                       f"select only queue{'s' * (len(queues) > 1)} {listed}")
