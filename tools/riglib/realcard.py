"""rig run on a real card (--eal ARGS --rxfan PATH): rxfan built against the
card's driver, started with the caller's EAL arguments and environment as
they are, with the rig's traffic options (runner.traffic_argv), and always
with --verify, --capture, --report and --drain, so that
the run is judged from what the host saw and the report alone, without any
line of the card stand-in's.

To the caller's EAL arguments the rig adds only what keeps runs apart and
leaves nothing behind, each unless the arguments already choose it: a file
prefix of the run's own, telemetry off, --huge-unlink (hugepage files
removed as soon as they are mapped, so that no run holds hugepages after it
ends, where the EAL allows it), and the rig's plan of the 18 lcores
(lcores.py), cpus in the order to take them."""

import os
import re
import shlex

from . import RigError
from .facts import DEFAULT_HASH_LEN, DEFAULT_KEY
from .eal import has, stray_word, values
from .lcores import rig_option
from .runner import DEFAULT_TRAFFIC, app_argv, checking_argv

# The rig's options that set the card stand-in, which a real card lacks.
STAND_IN_OPTIONS = (("fault", "--fault"), ("misroute", "--misroute"), ("stall", "--stall"),
                    ("line_flows", "--line-flows"), ("seed", "--seed"), ("rtl", "--rtl"),
                    ("rtl_top", "--rtl-top"))
LCORE_OPTIONS = ("-l", "--lcores", "-c")


def asked(args):
    return args.eal is not None or args.rxfan is not None


def _given(args, name):
    value = getattr(args, name, None)
    defaults = {"line_flows": 0, "seed": 1, "stall": False}
    return value is not None and value != defaults.get(name)


def check_options(args):
    """--eal and --rxfan go together, and none of the stand-in's settings
    goes with them."""
    if args.eal is None:
        raise RigError("--rxfan needs --eal ARGS: the card stand-in's EAL options are for "
                       "the build tree's rxfan")
    if args.rxfan is None:
        raise RigError("--eal needs --rxfan PATH: an rxfan built against the card's driver "
                       "(docs/real-card.md)")
    for name, option in STAND_IN_OPTIONS:
        if _given(args, name):
            raise RigError(f"{option} sets the card stand-in; a real card (--eal) has no "
                           "such setting")


def eal_args(text):
    try:
        eal = shlex.split(text)
    except ValueError as e:
        raise RigError(f"--eal {text!r}: cannot be split into arguments: {e}") from None
    if "--" in eal:
        raise RigError(f"--eal {text!r} holds '--': give the EAL arguments alone; the rig "
                       "adds rxfan's own after them")
    stray = stray_word(eal)
    if stray is not None:
        raise RigError(f"--eal {text!r}: {stray!r} is neither an EAL option nor the value of "
                       "one, and the EAL would pass it over; the run is not started")
    return eal


def check_rxfan(path):
    if not os.path.isfile(path) or not os.access(path, os.X_OK):
        raise RigError(f"--rxfan {path} is not an executable file")
    return os.path.abspath(path)


def added_eal(eal, cpus, prefix):
    """The EAL arguments the rig adds to the caller's; prefix is None when
    the caller names a file prefix, whose runtime directory is then the
    caller's own."""
    added = []
    if prefix is not None:
        added.append(f"--file-prefix={prefix}")
    if not has(eal, "--telemetry", "--no-telemetry"):
        added.append("--no-telemetry")
    # The EAL refuses --huge-unlink beside --no-huge or
    # --single-file-segments; --in-memory unlinks of itself.
    if not has(eal, "--no-huge", "--in-memory", "--huge-unlink", "--single-file-segments"):
        added.append("--huge-unlink")
    if not has(eal, *LCORE_OPTIONS):
        added.append(rig_option(cpus))
    return added


def own_prefix(eal, prefix):
    """The run's file prefix, or None when the caller gives one."""
    return None if has(eal, "--file-prefix") else prefix


PREFIX_NAME = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9._-]*$")


def caller_prefix(eal):
    """The file prefix the caller's EAL arguments name, or None. It names a
    directory the rig removes at the end, so it must be a plain name."""
    given = [value for _, value in values(eal, "--file-prefix") if value is not None]
    prefix = given[-1] if given else None
    if prefix is not None and not PREFIX_NAME.match(prefix):
        raise RigError(f"--file-prefix={prefix!r} is not a plain name (letters, digits, '.', "
                       "'_' and '-', not starting with '.' or '-')")
    return prefix


def _names_prefix(argv, prefix):
    return f"--file-prefix={prefix}".encode() in argv or \
        any(a == b"--file-prefix" and b == prefix.encode() for a, b in zip(argv, argv[1:]))


def check_prefix_free(prefix, proc="/proc"):
    """Refuses a caller's file prefix that a live process uses: the EAL of
    each run on it would remove the other's runtime files. Processes are
    known by their command line, which is where a rig's rxfan names it."""
    me = os.getpid()
    for pid in filter(str.isdigit, os.listdir(proc)):
        if int(pid) == me:
            continue
        try:
            with open(os.path.join(proc, pid, "cmdline"), "rb") as f:
                argv = f.read(1 << 20).split(b"\0")
        except OSError:
            continue
        if _names_prefix(argv, prefix):
            name = os.path.basename(argv[0].decode("utf-8", "replace")) if argv else "?"
            raise RigError(f"--file-prefix={prefix} is in use by process {pid} ({name}): two "
                           "runs on one prefix remove each other's files; choose another or "
                           "leave it to the rig")


def rxfan_argv(rxfan, eal, out, host, cpus, flows, period, prefix, key=DEFAULT_KEY,
               hash_len=DEFAULT_HASH_LEN, traffic=DEFAULT_TRAFFIC):
    """host: the directory of rxfan's logs of what the host received."""
    return [rxfan, *eal, *added_eal(eal, cpus, prefix), "--",
            *app_argv(out, flows, period, key, hash_len, traffic), *checking_argv(host)]
