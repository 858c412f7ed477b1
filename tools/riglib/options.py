"""The rig's command line: one parser per value, each refusing a bad or empty
value with a line that names it, and a bad command line as a whole in one
line (exit status 2); --help shows the usage. A fault that the run's flows
cannot show is refused too, before anything runs."""

import argparse
import re
import sys

from .facts import (CLOSED_LOOP_C2H_ERROR_BUDGET, DEFAULT_C2H_ERROR_BUDGET, DEFAULT_HASH_LEN,
                    DEFAULT_IDLE, DEFAULT_KEY, FAULTS, FRAME_SHAPES, FRAME_SIZES,
                    IDLE_MODES, MOST_RATE_PPS, MOST_SIZES, MOST_WINDOW, U32)


class Parser(argparse.ArgumentParser):
    """argparse, but an error is one line, as every other refusal of the
    rig's; the usage is for --help."""

    def error(self, message):
        sys.stderr.write(f"{self.prog}: {message} (see {self.prog} --help)\n")
        sys.exit(2)


def whole(lo, hi):
    """Digits alone, as rxfan takes its counts: no sign, no blank, and no
    leading zero, which one reader could take for octal and another for
    decimal ("0" itself is a number)."""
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


def line_side(text):
    """LOW:HIGH, the line side's share of the c2h counters as read."""
    low, colon, high = text.partition(":")
    if not colon:
        raise argparse.ArgumentTypeError(f"{text!r} is not LOW:HIGH")
    try:
        low, high = whole(0, U32)(low), whole(0, U32)(high)
    except argparse.ArgumentTypeError as e:
        raise argparse.ArgumentTypeError(f"{text!r}: {e}") from None
    if low > high:
        raise argparse.ArgumentTypeError(f"{text!r}: LOW {low} is above HIGH {high}")
    return low, high


def text_value(what):
    def parse(text):
        if text == "":
            raise argparse.ArgumentTypeError(f"empty value, expected {what}")
        return text
    parse.__name__ = what
    return parse


def add_overrides(p):
    """What the judge takes from the run's directory, said instead."""
    p.add_argument("--ring-room", type=whole(0, U32), metavar="N",
                   help="frames each c2h ring may still hold at stop, instead of what "
                        "rxfan.log or the report says")
    p.add_argument("--line-side", type=line_side, metavar="LOW:HIGH",
                   help="the line side's frames in the c2h counters as read, at least LOW "
                        "and at most HIGH, instead of what rxfan.log says")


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
    # None: the judge chooses by the run's report (judge.budget_for).
    p.add_argument("--c2h-error-budget", type=percent, default=None,
                   metavar="PCT", dest="c2h_error_budget",
                   help="the share of the frames the card delivered or dropped that it may "
                        "count as c2h errors, in percent (default "
                        f"{CLOSED_LOOP_C2H_ERROR_BUDGET:g} for a closed loop whose window fits "
                        f"the c2h rings, else {DEFAULT_C2H_ERROR_BUDGET:g})")


def share(text):
    """A share in percent above 0, as --resolution takes it."""
    value = percent(text)
    if value == 0:
        raise argparse.ArgumentTypeError(f"{text} is out of range (above 0, up to 100)")
    return value


def window(text):
    """N frames in flight at most (0: open loop), or auto, as rxfan's
    --window takes it."""
    if text == "auto":
        return text
    try:
        return whole(0, MOST_WINDOW)(text)
    except argparse.ArgumentTypeError as e:
        raise argparse.ArgumentTypeError(f"{e}, or auto") from None


def idle_mode(text):
    if text not in IDLE_MODES:
        raise argparse.ArgumentTypeError(f"{text!r} is not {' or '.join(IDLE_MODES)}")
    return text


def add_idle(p):
    p.add_argument("--idle", type=idle_mode, default=DEFAULT_IDLE, metavar="MODE",
                   help="what rxfan's receive lcores do with an empty queue: sleep "
                        "(default), or poll as rxfan does of itself")


def frame_shapes(text):
    """SHAPE[,SHAPE...] or all, as rxfan's --frames takes it: each shape
    once, no blank, no empty item."""
    if text == "all":
        return text
    names = text.split(",")
    if text == "" or "" in names:
        raise argparse.ArgumentTypeError(f"{text!r} has an empty shape; the shapes are "
                                         f"{', '.join(FRAME_SHAPES)}, or all")
    for name in names:
        if name not in FRAME_SHAPES:
            raise argparse.ArgumentTypeError(f"unknown shape {name!r} (one of: "
                                             f"{', '.join(FRAME_SHAPES)}; or all)")
    if len(set(names)) != len(names):
        raise argparse.ArgumentTypeError(f"{text!r} names a shape twice")
    return text


def frame_sizes(text):
    """N[,N...] or imix, as rxfan's --sizes takes it."""
    if text == "imix":
        return text
    items = text.split(",")
    if len(items) > MOST_SIZES:
        raise argparse.ArgumentTypeError(f"{text!r} has {len(items)} sizes, at most "
                                         f"{MOST_SIZES}")
    try:
        for item in items:
            whole(*FRAME_SIZES)(item)
    except argparse.ArgumentTypeError as e:
        raise argparse.ArgumentTypeError(f"size in {text!r}: {e}, or imix") from None
    return text


def add_frames(p):
    p.add_argument("--frames", type=frame_shapes, metavar="SHAPE[,SHAPE...]",
                   help="shapes of rxfan's test frames: " + ", ".join(FRAME_SHAPES) +
                        ", or all (default tcp, the 1450-byte TCP/IPv4 frame alone)")
    p.add_argument("--sizes", type=frame_sizes, metavar="N[,N...]",
                   help="lengths of rxfan's test frames, 64 to 9000, taken in turn, or imix "
                        "(7:4:1 of 64, 594 and 1518; default 1450)")


def add_traffic(p):
    """How rxfan sends: closed loop with a window, open loop, or paced."""
    add_idle(p)
    p.add_argument("--window", type=window, metavar="N|auto",
                   help="frames rxfan's sender keeps in flight at most: auto (default, half "
                        "a c2h ring; with --rate, 0), N, or 0 for open loop")
    p.add_argument("--rate", type=whole(1, MOST_RATE_PPS), metavar="PPS",
                   help="frames per second rxfan offers, paced (open loop unless --window "
                        "is given too)")


HEX_WORD = re.compile(r"(?:0[xX])?([0-9a-fA-F]{1,8})")
IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_$]*")


def key_words(text):
    """W0,W1,W2,W3 as rxfan's --key takes it: four words of 1 to 8
    hexadecimal digits, either case, each with or without 0x, separated by
    single commas; no blank, no sign."""
    words = [HEX_WORD.fullmatch(w) for w in text.split(",")]
    if text == "":
        raise argparse.ArgumentTypeError("empty value, expected four hexadecimal words "
                                         "W0,W1,W2,W3")
    if len(words) != 4 or not all(words):
        raise argparse.ArgumentTypeError(
            f"{text!r} is not four hexadecimal words W0,W1,W2,W3 of 1 to 8 digits each")
    return tuple(int(w.group(1), 16) for w in words)


REKEY = re.compile(r"([1-9][0-9]{0,4}|0)(?:\.([0-9]{1,3}))?:(.*)", re.S)


def rekey_spec(text):
    """SECONDS:W0,W1,W2,W3 as rxfan's --rekey takes it: seconds above 0 and
    below a day, at most three decimals, then the key as --key takes it.
    Kept as (seconds, key, the text given)."""
    m = REKEY.fullmatch(text)
    if not m:
        raise argparse.ArgumentTypeError(f"{text!r} is not SECONDS:W0,W1,W2,W3 (seconds of "
                                         "traffic, up to 3 decimals, then the new key)")
    seconds = float(f"{m.group(1)}.{m.group(2) or 0}")
    if not 0 < seconds < 86400:
        raise argparse.ArgumentTypeError(f"{text!r}: the seconds must be above 0 and "
                                         "below 86400")
    return seconds, key_words(m.group(3)), text


def hash_len(text):
    """96 or 64, the card's two hashing lengths; rxfan takes no other."""
    if text not in ("96", "64"):
        raise argparse.ArgumentTypeError(f"{text!r} is not 96 or 64")
    return int(text)


def module_name(text):
    """A Verilog module's name: an identifier, as cmake's contract check
    takes it."""
    if not IDENTIFIER.fullmatch(text) or not text.isascii():
        raise argparse.ArgumentTypeError(f"{text!r} is not a Verilog module name")
    return text


def rtl_file(text):
    if text == "":
        raise argparse.ArgumentTypeError("empty value, expected a Verilog or "
                                         "SystemVerilog file")
    return text


def directory(text):
    if text == "":
        raise argparse.ArgumentTypeError("empty value, expected a directory")
    return text


def add_rtl(cmd):
    cmd.add_argument("--rtl", type=rtl_file, metavar="FILE",
                     help="the card's RSS engine from this (System)Verilog file, built "
                          "with Verilator in a tree of the rig's own")
    cmd.add_argument("--rtl-top", type=module_name, metavar="NAME",
                     help="the engine's top module in --rtl FILE (default: the file's "
                          "base name)")


def add_real_card(p):
    p.add_argument("--eal", type=text_value("EAL arguments"), metavar="ARGS",
                   help="a real card: rxfan's EAL arguments for it, such as "
                        "'-a 0000:03:00.0' (with --rxfan)")
    p.add_argument("--rxfan", type=text_value("a program"), metavar="PATH",
                   help="a real card: an rxfan built against the card's driver (with --eal)")


def add_many_runs(p, whose, each):
    """--fault and --out of a command of many runs of rig run's."""
    p.add_argument("--fault", type=fault, metavar="NAME[:N]",
                   help="a faulty card, as for rig run")
    p.add_argument("--out", type=directory, metavar="DIR",
                   help=f"the {whose}'s directory, new or empty, with one run directory "
                        f"per {each} (default runs/<time>-XXXX)")


def parser():
    p = Parser(prog="rig",
               description="Runs rxfan on the card stand-in or a real card and judges the run.")
    cmds = p.add_subparsers(dest="command", metavar="{run,suite,throughput,judge,test}")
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
    run.add_argument("--key", type=key_words, default=DEFAULT_KEY, metavar="W0,W1,W2,W3",
                     help="the card's hash key, four 32-bit words in hexadecimal "
                          "(default 6d5a6d5a four times)")
    run.add_argument("--rekey", type=rekey_spec, metavar="SECONDS:W0,W1,W2,W3",
                     help="after SECONDS of traffic rxfan writes this key to the card; the "
                          "run is judged under both keys (the logs' routing per frame, "
                          "by rxfan --verify)")
    run.add_argument("--hash-len", type=hash_len, default=DEFAULT_HASH_LEN, metavar="BITS",
                     help="bits of the tuple the card hashes: 96 (default), or 64 "
                          "(the addresses alone)")
    add_real_card(run)
    add_traffic(run)
    add_frames(run)
    add_budget(run)
    add_rtl(run)
    add_overrides(run)

    suite = cmds.add_parser("suite", help="the card validation suite: one run per case, "
                                          "one verdict for all")
    suite.add_argument("--seconds", type=whole(1, 86400), default=3, metavar="N",
                       help="seconds of traffic per case (default 3)")
    add_many_runs(suite, "suite", "case")
    add_traffic(suite)
    add_frames(suite)
    add_budget(suite)
    add_rtl(suite)
    add_real_card(suite)

    thr = cmds.add_parser("throughput", help="the highest offered rate the card delivers "
                                             "without loss, by binary search over rxfan's "
                                             "--rate")
    thr.add_argument("--trial-seconds", type=whole(1, 3600), default=2, metavar="N",
                     help="seconds of traffic per trial (default 2)")
    thr.add_argument("--resolution", type=share, default=1.0, metavar="PCT",
                     help="the search ends when the rates that pass and fail are this share "
                          "of the line rate apart (default 1)")
    thr.add_argument("--loss", type=percent, default=0.0, metavar="PCT",
                     help="the share of the frames sent that a passing trial may lose "
                          "(default 0)")
    thr.add_argument("--flows", type=whole(1, 512), default=64, metavar="N",
                     help="flows of rxfan's test frames (default 64)")
    add_many_runs(thr, "search", "trial")
    add_idle(thr)
    add_real_card(thr)

    judge = cmds.add_parser("judge", help="judge a run directory again from its files")
    judge.add_argument("dir", type=directory, metavar="DIR")
    judge.add_argument("--out", type=directory, metavar="DIR",
                       help="write the verdict, rsscheck's output, junit.xml and the picture "
                            "into DIR (new or empty) rather than into the run's directory, "
                            "which is then only read")
    add_overrides(judge)
    add_budget(judge)

    cmds.add_parser("test", help="build and run every test")
    return p


def parse_args(argv=None):
    p = parser()
    args = p.parse_args(argv)
    if getattr(args, "rtl_top", None) and not args.rtl:
        p.error("argument --rtl-top: names a module of --rtl FILE, and no --rtl is given")
    return args
