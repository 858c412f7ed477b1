"""One run of rxfan on the card stand-in: the run directory, the stand-in's
settings, rxfan's command line with its lcores on the CPUs the rig may use,
the seconds of traffic counted from the end of start-up, and the stop with
SIGINT. rxfan runs in a session of its own, under the run's guard
(guard.py), so that neither a signal to the rig nor the rig's end, however
it comes, leaves it running or its files behind."""

import math
import os
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import uuid

from . import RigError, ended
from .facts import DEFAULT_HASH_LEN, DEFAULT_IDLE, DEFAULT_KEY, DEFAULT_WINDOW, HOST_LOGS
from .files import create_new, read_bounded
from .guard import Guard, dies_with_rig, remove_path
from .keys import key_argv
from .lcores import rig_option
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
PASSED_SETTINGS = ("CARDSIM_DUMP_MAX", "CARDSIM_INGRESS_PPS", "CARDSIM_ENGINE", "CARDSIM_GBPS",
                   "CARDSIM_LATENCY_US")
# The stand-in's settings that the rig sets itself, and what to use instead;
# a caller's value is refused rather than dropped without a word.
RIG_SETTINGS = {
    "CARDSIM_FAULT": "--fault", "CARDSIM_MISROUTE": "--fault misroute:N",
    "CARDSIM_H2C_STALL": "--fault stall", "CARDSIM_FLOWS": "--line-flows",
    "CARDSIM_SEED": "--seed", "CARDSIM_DUMP_DIR": "--out (the card's logs go into the run's "
    "directory)", "CARDSIM_TRACE": "--out (the trace goes into the run's directory)",
    "CARDSIM_SINK": "nothing: a card that delivers no frame cannot be judged",
}
HANDLED = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
CAPTURE_LOCK = "rxfan-capture.lock"


def make_run_dir(top, out):
    """A new directory for the run: --out DIR (new or empty), else
    runs/<time>-XXXX under the checkout. Never writes over a user's files,
    and makes only DIR itself: a missing parent is more likely a typing
    error than a wish for a new tree."""
    if out is None:
        runs = os.path.join(top, "runs")
        os.makedirs(runs, exist_ok=True)
        return tempfile.mkdtemp(prefix=time.strftime("%Y%m%d-%H%M%S-"), dir=runs)
    if os.path.lexists(out) and not os.path.isdir(out):
        raise RigError(f"--out {out} is not a directory; name a new or empty directory")
    parent = os.path.dirname(os.path.abspath(out))
    try:
        if os.path.isdir(out):
            if os.listdir(out):
                raise RigError(f"--out {out} exists and is not empty; name a new directory")
        elif not os.path.isdir(parent):
            raise RigError(f"--out {out}: its parent {parent} is not a directory; the rig "
                           "makes only the run's directory itself")
        else:
            os.mkdir(out)
    except OSError as e:
        raise RigError(f"--out {out}: cannot make the directory: {e.strerror}") from None
    return os.path.abspath(out)


def refused_setting(base):
    """The one line that refuses the first CARDSIM_* of the caller's the rig
    does not pass on, or None."""
    for name in sorted(k for k in base if k.startswith("CARDSIM_") and k not in PASSED_SETTINGS):
        if name in RIG_SETTINGS:
            return f"{name} is the rig's to set; use {RIG_SETTINGS[name]}"
        return (f"{name} is not a setting of the stand-in the rig passes on (those are "
                f"{', '.join(PASSED_SETTINGS)})")
    return None


def card_env(base, out, line_flows, seed, fault, engine=None):
    refused = refused_setting(base)
    if refused:
        raise RigError(f"{refused}: the run is not started")
    env = {k: v for k, v in base.items()
           if not k.startswith("CARDSIM_") or k in PASSED_SETTINGS}
    env["CARDSIM_DUMP_DIR"] = out
    env["CARDSIM_TRACE"] = os.path.join(out, "register-trace")
    if line_flows:
        env["CARDSIM_FLOWS"] = str(line_flows)
        env["CARDSIM_SEED"] = str(seed)
    if fault:
        env["CARDSIM_FAULT"] = fault
    if engine:
        env["CARDSIM_ENGINE"] = engine
    return env


def file_prefix():
    """A DPDK file prefix of the run's own, apart from every other process's."""
    return f"rig-{os.getpid()}-{uuid.uuid4().hex[:8]}"


def runtime_dir(prefix, env):
    """The directory DPDK 22.11 makes for a process of this prefix: under
    /var/run/dpdk as root, else XDG_RUNTIME_DIR/dpdk or /tmp/dpdk. With
    --no-shconf it stays empty, and rxfan's end does not remove it."""
    base = "/var/run" if os.getuid() == 0 else (env.get("XDG_RUNTIME_DIR") or "/tmp")
    return os.path.join(base, "dpdk", prefix)


# How rxfan sends and waits: (idle, window, rate), as asked.traffic_of
# gives them from the rig's options.
DEFAULT_TRAFFIC = (DEFAULT_IDLE, DEFAULT_WINDOW, None)


def traffic_argv(traffic):
    """rxfan's --idle, --window and --rate: every run of the rig's, on the
    stand-in or a real card, names its idle mode and window, so that its
    command line says how it ran whatever rxfan's own defaults."""
    idle, window, rate = traffic
    argv = ["--idle", idle, "--window", str(window)]
    if rate:
        argv += ["--rate", str(rate)]
    return argv


def frames_argv(frames, sizes):
    """rxfan's --frames and --sizes, when given (None: rxfan's own default,
    left off its command line so that a default run's stays as it was)."""
    argv = []
    if frames is not None:
        argv += ["--frames", frames]
    if sizes is not None:
        argv += ["--sizes", sizes]
    return argv


def app_argv(out, flows, period, key, hash_len, traffic):
    """rxfan's own options (after "--") of a rig run, but for the checking
    ones."""
    return ["-p", "1", "-T", str(period), "--flows", str(flows), *key_argv(key, hash_len),
            *traffic_argv(traffic), "--report", os.path.join(out, "report.json")]


def rxfan_argv(rxfan, out, cpus, flows, period, prefix, key=DEFAULT_KEY,
               hash_len=DEFAULT_HASH_LEN, traffic=DEFAULT_TRAFFIC):
    return [rxfan, "--no-huge", "--no-pci", "--no-shconf", "--no-telemetry",
            f"--file-prefix={prefix}", "-m", "2048", "--vdev=net_null0,no-rx=1",
            rig_option(sorted(cpus)), "--",
            *app_argv(out, flows, period, key, hash_len, traffic)]


def make_host_dir(out):
    """DIR/host, made new, for rxfan's own logs of what the host received."""
    host = os.path.join(out, HOST_LOGS)
    try:
        os.mkdir(host)
    except FileExistsError:
        raise RigError(f"{host} is already there; the rig makes the run's host directory "
                       "itself") from None
    return host


# rxfan checks every frame it receives, writes its own logs of them, and
# waits for the card to settle before its counters are read.
CHECKING_OPTIONS = ("--verify", "--capture", "--drain")


def checking_argv(host):
    """The checking options, rxfan's logs going into host."""
    return ["--verify", "--capture", host, "--drain"]


def write_command(out, env, argv):
    """rxfan's command line, to repeat the run by hand."""
    settings = " ".join(f"{k}={shlex.quote(v)}" for k, v in sorted(env.items())
                        if k.startswith("CARDSIM_"))
    with open(create_new(os.path.join(out, "rxfan.command")), "w") as f:
        f.write(f"{settings} {shlex.join(argv)}\n")


def reserve_room(out, name, size):
    path = os.path.join(out, name)
    with open(create_new(path), "wb") as f:
        try:
            f.write(bytes(size))
            f.flush()
        except OSError as e:
            release_room(path)
            raise RigError(f"no room for the run in {out}: {e.strerror}") from None
    return path


def release_room(path):
    remove_path(path)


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


class Output:
    """rxfan.out as rxfan writes it, read through the rig's own descriptor
    of the file it made, so that a name replaced in the directory meanwhile
    can neither stall the rig nor feed it another file."""

    TAIL = 64 << 10     # the last screens, for the progress line

    def __init__(self, fd):
        self.fd = fd
        self.searched = 0

    def started(self):
        """True once rxfan has printed STARTED; each look reads only what
        came since the last."""
        at = max(0, self.searched - len(STARTED) + 1)
        data = os.pread(self.fd, os.fstat(self.fd).st_size - at, at)
        self.searched = at + len(data)
        return STARTED in data

    def last_screens(self):
        size = os.fstat(self.fd).st_size
        at = max(0, size - self.TAIL)
        return parse_screens(os.pread(self.fd, size - at, at))


class Progress:
    """The one line redrawn while rxfan runs, on a terminal only; elsewhere
    (CI logs) nothing is printed per second. A label (the suite's case in
    hand) comes first."""

    def __init__(self, output, stream=sys.stdout, label=None):
        self.output = output
        self.stream = stream
        self.on = stream.isatty()
        self.last = 0.0
        self.label = f"{label}: " if label else ""

    def show(self, left_s):
        if not self.on or time.monotonic() - self.last < REDRAW_S:
            return
        self.last = time.monotonic()
        screens = self.output.last_screens()
        counts = (f", sent {screens[-1].sent}, received {screens[-1].received}"
                  if screens else ", no screen yet")
        self.stream.write(f"\rrig: {self.label}{math.ceil(left_s)} s left{counts}\x1b[K")
        self.stream.flush()

    def done(self):
        if self.on and self.last:
            self.stream.write("\n")
            self.stream.flush()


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
        text = read_bounded(os.path.join(out, "rxfan.log"))
    except (OSError, RigError):
        return []
    return text.decode(errors="replace").splitlines()[-lines:]


def _wait(proc, output, seconds, signals, progress):
    """Waits through start-up, then for the run's seconds; returns the phase
    reached and why the wait ended: "time", "signal", "exit" or "limit"."""
    phase, end = "start-up", time.monotonic() + STARTUP_LIMIT_S
    while True:
        if signals.caught is not None:
            return phase, "signal"
        if proc.poll() is not None:
            return phase, "exit"
        now = time.monotonic()
        if phase == "start-up" and output.started():
            phase, end = "traffic", now + seconds
        elif now >= end:
            return phase, "time" if phase == "traffic" else "limit"
        if phase == "traffic":
            progress.show(end - now)
        time.sleep(POLL_S)


def run_rxfan(argv, env, out, seconds, prefix, label=None, cwd=None):
    """Runs rxfan for seconds after its start-up, then stops it with SIGINT.
    Raises RigError when the run could not be made as asked (Stopped when a
    signal to the rig stopped it). Whatever ends the run, the reserve files
    and DPDK's runtime directory of prefix go (the rig's prefix, or the
    caller's, which no other live run used at the start)."""
    rooms = [os.path.join(out, name) for name, _ in ROOMS]
    made = [*rooms] if prefix is None else [*rooms, runtime_dir(prefix, env)]
    # rxfan's lock of the host's logs, which an rxfan killed outright
    # leaves behind in the directory the rig made for them.
    if "--capture" in argv:
        made.append(os.path.join(argv[argv.index("--capture") + 1], CAPTURE_LOCK))
    with Guard(made) as guard:
        try:
            result = _run(argv, env, out, seconds, guard, label, cwd)
        finally:
            for path in made:
                remove_path(path)
    _check_made(out, *result)


def _run(argv, env, out, seconds, guard, label, cwd=None):
    room = reserve_room(out, *ROOMS[0])
    room_judge = reserve_room(out, *ROOMS[1])
    with Signals() as signals, \
            open(create_new(os.path.join(out, "rxfan.out"), os.O_RDWR), "wb") as stdout, \
            open(create_new(os.path.join(out, "rxfan.log")), "wb") as stderr:
        try:
            proc = subprocess.Popen(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                                    stdout=stdout,
                                    stderr=stderr, start_new_session=True,
                                    preexec_fn=dies_with_rig())
        except (OSError, subprocess.SubprocessError) as e:
            raise RigError(f"cannot start {argv[0]}: {getattr(e, 'strerror', None) or e}") \
                from None
        try:
            guard.watch(proc)
            output = Output(stdout.fileno())
            progress = Progress(output, label=label)
            try:
                phase, why = _wait(proc, output, seconds, signals, progress)
            finally:
                progress.done()
        finally:
            release_room(room)
            status, killed = _stop(proc, signal.SIGINT)
            release_room(room_judge)
    return phase, why, status, killed, signals.caught


class Stopped(RigError):
    """A signal to the rig stopped the run: nothing more is to be run."""


def _check_made(out, phase, why, status, killed, caught):
    """Whether the run was made as asked; a RigError says why not."""
    if why == "signal":
        raise Stopped(f"stopped by {signal.Signals(caught).name} during rxfan's "
                       f"{phase}; rxfan stopped ({ended(status)}); the run is not judged")
    if killed:
        raise RigError(f"rxfan did not end within {STOP_LIMIT_S} s of SIGINT and was killed")
    if why == "limit":
        raise RigError(f"rxfan did not finish its start-up within {STARTUP_LIMIT_S} s")
    if why == "exit" or status != 0:
        tail = "\n  ".join(log_tail(out))
        how = f"ended with {ended(status)}" if status >= 0 else f"was {ended(status)}"
        raise RigError(f"rxfan {how} during its {phase}"
                       f"{'' if why == 'time' else ', before it was stopped'}; its output "
                       f"is in {out}/rxfan.out and rxfan.log:\n  {tail}")
