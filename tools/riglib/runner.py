"""One run of rxfan on the card stand-in: the run directory, the stand-in's
settings, rxfan's command line with its lcores on the CPUs the rig may use,
the seconds of traffic counted from the end of start-up, and the stop with
SIGINT. rxfan runs in a session of its own, so that a signal to the rig, or
the rig's end, never leaves it running."""

import math
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import uuid

from . import RigError
from .screens import parse_screens

# The transmit lcore prints this as it builds its frames and flushes it
# once they are built: the run's seconds of traffic count from there.
STARTED = b"populate_pkts\n"
STARTUP_LIMIT_S = 120     # the pool alone takes a few seconds without hugepages
STOP_LIMIT_S = 30         # close-down: report, dump logs flushed, pool freed
POLL_S = 0.1
REDRAW_S = 0.5
# Room kept free in the run directory while rxfan runs, so that a run whose
# dump logs fill the disk is still judged (and fails) rather than left
# without a report: the first is given back as rxfan is told to stop, for
# its report and the stand-in's last buffered records (16 buffers of
# 64 KiB); the second once rxfan has ended, for the judge's files.
ROOMS = ((".rig-room-rxfan", 2 << 20), (".rig-room-judge", 512 << 10))
# The stand-in's settings that a caller may set for a run; every other
# CARDSIM_* comes from the rig's own options.
PASSED_SETTINGS = ("CARDSIM_DUMP_MAX", "CARDSIM_INGRESS_PPS")
HANDLED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def make_run_dir(top, out):
    """A new directory for the run: --out DIR (new or empty), else
    runs/<time>-XXXX under the checkout. Never writes over a user's files."""
    if out is None:
        runs = os.path.join(top, "runs")
        os.makedirs(runs, exist_ok=True)
        return tempfile.mkdtemp(prefix=time.strftime("%Y%m%d-%H%M%S-"), dir=runs)
    if os.path.lexists(out) and not os.path.isdir(out):
        raise RigError(f"--out {out} is not a directory; name a new or empty directory")
    try:
        if os.path.isdir(out) and os.listdir(out):
            raise RigError(f"--out {out} exists and is not empty; name a new directory")
        os.makedirs(out, exist_ok=True)
    except OSError as e:
        raise RigError(f"--out {out}: cannot make the directory: {e.strerror}") from None
    return os.path.abspath(out)


def cpu_list(cpus):
    """DPDK's cpuset syntax for a set of CPUs: "4-7,9"."""
    cpus = sorted(cpus)
    parts, start = [], None
    for i, c in enumerate(cpus):
        if start is None:
            start = c
        if i + 1 == len(cpus) or cpus[i + 1] != c + 1:
            parts.append(str(c) if c == start else f"{start}-{c}")
            start = None
    return ",".join(parts)


def card_env(base, out, line_flows, seed, fault):
    env = {k: v for k, v in base.items()
           if not k.startswith("CARDSIM_") or k in PASSED_SETTINGS}
    env["CARDSIM_DUMP_DIR"] = out
    env["CARDSIM_TRACE"] = os.path.join(out, "register-trace")
    if line_flows:
        env["CARDSIM_FLOWS"] = str(line_flows)
        env["CARDSIM_SEED"] = str(seed)
    if fault:
        env["CARDSIM_FAULT"] = fault
    return env


def rxfan_argv(rxfan, out, cpus, flows, period):
    prefix = f"rig-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    return [rxfan, "--no-huge", "--no-pci", "--no-shconf", "--no-telemetry",
            f"--file-prefix={prefix}", "-m", "2048", "--vdev=net_null0,no-rx=1",
            f"--lcores=(0-17)@({cpu_list(cpus)})", "--",
            "-p", "1", "-T", str(period), "--flows", str(flows),
            "--report", os.path.join(out, "report.json")]


def write_command(out, env, argv):
    """rxfan's command line, to repeat the run by hand."""
    settings = " ".join(f"{k}={shlex.quote(v)}" for k, v in sorted(env.items())
                        if k.startswith("CARDSIM_"))
    with open(os.path.join(out, "rxfan.command"), "w") as f:
        f.write(f"{settings} {shlex.join(argv)}\n")


def reserve_room(out, name, size):
    path = os.path.join(out, name)
    try:
        with open(path, "wb") as f:
            f.write(bytes(size))
    except OSError as e:
        release_room(path)
        raise RigError(f"no room for the run in {out}: {e.strerror}") from None
    return path


def release_room(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


class Signals:
    """SIGINT, SIGTERM and SIGHUP to the rig: noted here, acted on by the
    run's loop, which stops rxfan first."""

    def __init__(self):
        self.caught = None
        self.saved = {}

    def _note(self, signum, _frame):
        if self.caught is None:
            self.caught = signum

    def __enter__(self):
        for s in HANDLED:
            self.saved[s] = signal.signal(s, self._note)
        return self

    def __exit__(self, *_):
        for s, handler in self.saved.items():
            signal.signal(s, handler)


class Progress:
    """The one line redrawn while rxfan runs, on a terminal only; elsewhere
    (CI logs) nothing is printed per second."""

    def __init__(self, out_path, stream=sys.stdout):
        self.out_path = out_path
        self.stream = stream
        self.on = stream.isatty()
        self.last = 0.0

    def show(self, left_s):
        if not self.on or time.monotonic() - self.last < REDRAW_S:
            return
        self.last = time.monotonic()
        with open(self.out_path, "rb") as f:
            screens = parse_screens(f.read())
        counts = (f", sent {screens[-1].sent}, received {screens[-1].received}"
                  if screens else ", no screen yet")
        self.stream.write(f"\rrig: {math.ceil(left_s)} s left{counts}\x1b[K")
        self.stream.flush()

    def done(self):
        if self.on and self.last:
            self.stream.write("\n")
            self.stream.flush()


def _started(out_path):
    with open(out_path, "rb") as f:
        return STARTED in f.read()


def _stop(proc, sig):
    """Signal rxfan's whole session, wait a bounded time, then kill it."""
    if proc.poll() is not None:
        return proc.returncode, False
    try:
        os.killpg(proc.pid, sig)
        return proc.wait(STOP_LIMIT_S), False
    except ProcessLookupError:      # ended between the poll and the signal
        return proc.wait(), False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        return proc.wait(), True


def log_tail(out, lines=5):
    try:
        with open(os.path.join(out, "rxfan.log"), errors="replace") as f:
            return f.read().splitlines()[-lines:]
    except OSError:
        return []


def _wait(proc, out_path, seconds, signals, progress):
    """Waits through start-up, then for the run's seconds; returns the phase
    reached and why the wait ended: "time", "signal", "exit" or "limit"."""
    phase, end = "start-up", time.monotonic() + STARTUP_LIMIT_S
    while True:
        if signals.caught is not None:
            return phase, "signal"
        if proc.poll() is not None:
            return phase, "exit"
        now = time.monotonic()
        if phase == "start-up" and _started(out_path):
            phase, end = "traffic", now + seconds
        elif now >= end:
            return phase, "time" if phase == "traffic" else "limit"
        if phase == "traffic":
            progress.show(end - now)
        time.sleep(POLL_S)


def run_rxfan(argv, env, out, seconds):
    """Runs rxfan for seconds after its start-up, then stops it with SIGINT.
    Raises RigError when the run could not be made as asked."""
    out_path = os.path.join(out, "rxfan.out")
    room = reserve_room(out, *ROOMS[0])
    room_judge = reserve_room(out, *ROOMS[1])
    with Signals() as signals, open(out_path, "wb") as stdout, \
            open(os.path.join(out, "rxfan.log"), "wb") as stderr:
        try:
            proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
                                    stderr=stderr, start_new_session=True)
        except OSError as e:
            release_room(room)
            release_room(room_judge)
            raise RigError(f"cannot start {argv[0]}: {e.strerror}") from None
        progress = Progress(out_path)
        try:
            phase, why = _wait(proc, out_path, seconds, signals, progress)
        finally:
            progress.done()
            release_room(room)
            status, killed = _stop(proc, signal.SIGINT)
            release_room(room_judge)
    if why == "signal":
        raise RigError(f"stopped by {signal.Signals(signals.caught).name} during rxfan's "
                       f"{phase}; rxfan stopped (exit status {status}); the run is not judged")
    if killed:
        raise RigError(f"rxfan did not end within {STOP_LIMIT_S} s of SIGINT and was killed")
    if why == "limit":
        raise RigError(f"rxfan did not finish its start-up within {STARTUP_LIMIT_S} s")
    if why == "exit" or status != 0:
        tail = "\n  ".join(log_tail(out))
        raise RigError(f"rxfan ended with exit status {status} during its {phase}"
                       f"{'' if why == 'time' else ', before it was stopped'}; its output "
                       f"is in {out}/rxfan.out and rxfan.log:\n  {tail}")
