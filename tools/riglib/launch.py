"""One run of rxfan as every command of the rig makes it, on the card
stand-in or on a real card (--eal ARGS --rxfan PATH): the programs found
once, then each run in a directory of its own, with its traffic (idle mode,
window, rate), the key and hash length asked, and the options of the
command that asked for it; after it, the check that the run is the one
asked for (the stand-in's fault and engine, the key and length rxfan
loaded). rig run makes one such run, rig suite one per case, rig throughput
one per trial."""

import copy
import os

from . import RigError, build, lcores, preflight, realcard, runner
from .asked import engine_of, fault_of
from .facts import DEFAULT_HASH_LEN, DEFAULT_KEY
from .keys import check_key
from .report import load_report
from .runlog import read_card_log


def _given(args, name, default):
    value = getattr(args, name, None)
    return default if value is None else value


def say_plan(cpus):
    """The one line of a run whose lcores share the CPUs."""
    line = lcores.plan_line(cpus)
    if line:
        print(line, flush=True)


def check_fault(out, asked):
    """The stand-in says which fault it has; a run of another card than the
    one asked for must not be judged as that card."""
    seen = read_card_log(os.path.join(out, "rxfan.log")).fault
    if (asked or "none") != seen:
        raise RigError(f"the card stand-in runs with fault {seen or '(not stated)'}, "
                       f"not {asked or 'none'} as asked: the run is not judged")


def check_engine(out, asked):
    """A run asked of the RTL engine must have been classified by it, not by
    the stand-in's model (a stand-in that knows no other)."""
    if not asked:
        return
    seen = read_card_log(os.path.join(out, "rxfan.log")).engine
    if seen != asked:
        raise RigError(f"the card stand-in classifies with its {seen or '(not stated)'} "
                       f"engine, not its {asked} engine as asked (CARDSIM_ENGINE={asked}): "
                       "the run is not judged")


class Card:
    def with_case(self, flows, key, hash_len):
        """This card, found and checked once, for a suite's case."""
        case = copy.copy(self)
        case.flows, case.key, case.hash_len = flows, key, hash_len
        return case

    def make_run(self, out, seconds, traffic, label=None, more_argv=(), more_env=None,
                 after=None):
        """rxfan for seconds of traffic in out (made already), then the
        run checked to be the one asked for: a RigError says how it is
        not. after(out), when given, runs between the two (rig run shows
        rxfan's last screen there, refused run or not)."""
        self.run(out, seconds, traffic, label, more_argv, more_env)
        if after is not None:
            after(out)
        self.check_run(out)

    def check_run(self, out):
        check_key(load_report(os.path.join(out, "report.json")), self.key, self.hash_len)


class StandIn(Card):
    """rxfan of the build tree on the card stand-in; flows, key and
    hash_len, when given, over the command's own (a suite's case)."""
    real_card = False

    def __init__(self, args, tree, flows=None, key=None, hash_len=None):
        refused = runner.refused_setting(os.environ)
        if refused:
            raise RigError(f"{refused}: the run is not started")
        self.args = args
        self.fault = fault_of(args)
        self.engine = engine_of(args) if hasattr(args, "rtl") else None
        self.flows = flows or getattr(args, "flows", None)
        self.key = key or _given(args, "key", DEFAULT_KEY)
        self.hash_len = hash_len or _given(args, "hash_len", DEFAULT_HASH_LEN)
        self.rxfan = build.program(tree, "app/rxfan")
        self.rsscheck = build.program(tree, "checker/rsscheck")
        self.cpus = sorted(os.sched_getaffinity(0))
        say_plan(self.cpus)

    def run(self, out, seconds, traffic, label=None, more_argv=(), more_env=None):
        """rxfan for seconds of traffic in out (made already); more_env:
        stand-in settings of the command's, under the caller's own."""
        args = self.args
        base = {**(more_env or {}), **os.environ}
        env = runner.card_env(base, out, _given(args, "line_flows", 0),
                              _given(args, "seed", 1), self.fault, self.engine)
        prefix = runner.file_prefix()
        host = runner.make_host_dir(out)
        argv = runner.rxfan_argv(self.rxfan, out, self.cpus, self.flows,
                                 _given(args, "period", 1), prefix, self.key, self.hash_len,
                                 traffic) + runner.checking_argv(host) + rekey_argv(args) + \
            list(more_argv)
        runner.write_command(out, env, argv)
        if label is None:
            print(f"rig: running rxfan for {seconds} s in {out}", flush=True)
        runner.run_rxfan(argv, env, out, seconds, prefix, label)

    def check_run(self, out):
        check_fault(out, self.fault)
        check_engine(out, self.engine)
        super().check_run(out)


def rekey_argv(args):
    """rxfan's --rekey, as the rig was given it."""
    rekey = _given(args, "rekey", None)
    return ["--rekey", rekey[2]] if rekey else []


class RealCard(Card):
    """rxfan built against the card's driver, the host checked once: the
    caller's EAL arguments and environment as they are, and rsscheck alone
    built."""
    real_card = True
    fault = None
    engine = None

    def __init__(self, args, top, flows=None, key=None, hash_len=None):
        if args.rxfan is None and build.INSTALLED_PROGRAM_DIR:
            args.rxfan = build.program(build.INSTALLED_PROGRAM_DIR, "app/rxfan")
        realcard.check_options(args)
        self.args = args
        self.flows = flows or getattr(args, "flows", None)
        self.key = key or _given(args, "key", DEFAULT_KEY)
        self.hash_len = hash_len or _given(args, "hash_len", DEFAULT_HASH_LEN)
        self.eal = realcard.eal_args(args.eal)
        root = preflight.host_root(os.environ)
        given = lcores.check_eal(self.eal)
        # A prefix of the caller's is the run's while it runs: refused when
        # another live run uses it, its runtime directory removed at the end.
        self.caller_prefix = realcard.caller_prefix(self.eal)
        if self.caller_prefix is not None:
            realcard.check_prefix_free(self.caller_prefix)
        preflight.check_host(self.eal, root)
        self.rxfan = realcard.check_rxfan(args.rxfan)
        self.rsscheck = build.judging_rsscheck(top)
        self.cpus = lcores.ordered_cpus(os.sched_getaffinity(0),
                                        lcores.card_node_cpus(self.eal, root))
        if given is None:
            say_plan(self.cpus)


    def run(self, out, seconds, traffic, label=None, more_argv=(), more_env=None):
        """more_env is the stand-in's alone, and a real card has none."""
        args = self.args
        host = runner.make_host_dir(out)
        env = dict(os.environ)
        prefix = realcard.own_prefix(self.eal, runner.file_prefix())
        argv = realcard.rxfan_argv(self.rxfan, self.eal, out, host, self.cpus,
                                   self.flows, _given(args, "period", 1), prefix,
                                   self.key, self.hash_len, traffic) + rekey_argv(args) + \
            list(more_argv)
        runner.write_command(out, env, argv)
        if label is None:
            print(f"rig: running {self.rxfan} on the card for {seconds} s in {out}",
                  flush=True)
        # In the run's directory, whatever rxfan or the driver writes by a
        # relative name stays with the run.
        runner.run_rxfan(argv, env, out, seconds, prefix or self.caller_prefix, label, cwd=out)
