"""The rig's commands. rig run: build, run rxfan on the card stand-in (or,
with --eal and --rxfan, on a real card) for a few seconds, stop it with
SIGINT and judge the run; rig suite: one such run per case of the card
validation suite, one verdict for all; rig throughput: the highest rate
the card delivers without loss, by trials of rig run's; rig judge DIR: judge a run
directory again; rig test: build and run every test. Exit status 0: every
check passed, 1: one failed, 2: the run could not be made or judged."""

import os
import subprocess
import sys

from . import RigError, build, judge, launch, realcard, runner, suite, throughput
from .asked import check_fault_shows, fault_of, traffic_of
from .facts import DEFAULT_HASH_LEN, DEFAULT_KEY
from .options import parse_args
from .screens import read_screens

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))


def show_last_screen(out):
    screens = read_screens(os.path.join(out, "rxfan.out"))
    if screens:
        print("rig: last statistics screen of rxfan:")
        print(screens[-1].body, end="")


def programs_tree(args):
    """The built tree to run: the checkout's, or one of the engine of --rtl."""
    if getattr(args, "rtl", None):
        return build.prepare_rtl(TOP, args.rtl, args.rtl_top)
    return build.prepare(TOP)


def stand_in(args, flows=None, key=DEFAULT_KEY, hash_len=DEFAULT_HASH_LEN):
    """The card stand-in, with the rxfan of the built tree; an rxfan built
    against the card's driver has no stand-in to run on, installed or in a
    tree of the checkout's. With flows, a fault that rxfan's flows under
    the key and length cannot show is refused first, before any line."""
    if build.INSTALLED_CARD_BUILD:
        raise RigError(CARD_BUILD)
    tree = programs_tree(args)
    if build.card_build(tree):
        raise RigError(f"{tree}: {CARD_BUILD}")
    if flows is not None:
        check_fault_shows(build.program(tree, "app/rxfan"), fault_of(args), flows, key,
                          hash_len)
    return launch.StandIn(args, tree)


CARD_BUILD = ("this rxfan is built for a card (against its driver), not the card stand-in: "
              "give --eal ARGS with the card's EAL arguments (docs/real-card.md)")


def cmd_run(args):
    if realcard.asked(args):
        return cmd_run_card(args)
    card = stand_in(args, args.flows, args.key, args.hash_len)
    out = runner.make_run_dir(build.runs_home(TOP), args.out)
    card.make_run(out, args.seconds, traffic_of(args),
                  more_argv=runner.frames_argv(args.frames, args.sizes), after=show_last_screen)
    print(f"rig: verdict on {out}:")
    return judge.judge(out, card.rsscheck, budget_pct=args.c2h_error_budget,
                       ring_room=args.ring_room, line_side=args.line_side)


def cmd_run_card(args):
    """rxfan on a real card, judged as a real card's run: without the
    stand-in's lines."""
    card = launch.RealCard(args, TOP)
    out = runner.make_run_dir(build.runs_home(TOP), args.out)
    card.make_run(out, args.seconds, traffic_of(args),
                  more_argv=runner.frames_argv(args.frames, args.sizes), after=show_last_screen)
    print(f"rig: verdict on {out}:")
    return judge.judge(out, card.rsscheck, budget_pct=args.c2h_error_budget, real_card=True,
                       ring_room=args.ring_room, line_side=args.line_side)


def cmd_throughput(args):
    if realcard.asked(args):
        card = launch.RealCard(args, TOP)
    else:
        card = stand_in(args, args.flows)
    return throughput.run_search(args, card, build.runs_home(TOP))


def cmd_suite(args):
    card = launch.RealCard(args, TOP) if realcard.asked(args) else stand_in(args)
    return suite.run_suite(args, card, build.runs_home(TOP))


def cmd_judge(args):
    return judge.judge(args.dir, build.judging_rsscheck(TOP), budget_pct=args.c2h_error_budget,
                       ring_room=args.ring_room, line_side=args.line_side, into=args.out)


def cmd_test(_args):
    tree = build.prepare_tests(TOP)
    jobs = str(len(os.sched_getaffinity(0)))
    summary = None
    proc = subprocess.Popen(["ctest", "--test-dir", tree, "-j", jobs, "--output-on-failure"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, errors="replace")
    for line in proc.stdout:
        sys.stdout.write(line)
        if "% tests passed" in line and line[:1].isdigit():
            summary = line.rstrip("\n")
    status = proc.wait()
    # CTest ends on its timing line; the pass/fail summary goes last.
    print()
    print(summary or f"no CTest summary (ctest exit status {status})")
    return status


def main():
    args = parse_args()
    command = {"run": cmd_run, "suite": cmd_suite, "throughput": cmd_throughput,
               "judge": cmd_judge, "test": cmd_test}[args.command]
    try:
        return command(args)
    except RigError as e:
        why = str(e)
    except OSError as e:
        why = f"{e.filename}: {e.strerror}" if e.filename else str(e)
    except KeyboardInterrupt:
        why = "stopped by SIGINT"
    sys.stdout.flush()
    print(f"rig: {why}", file=sys.stderr)
    return 2
