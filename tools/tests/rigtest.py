"""Shared pieces of the rig's tests: hand-made reports, card log lines and
screens, and the rig itself run on the built tree as it is (never rebuilt)."""

import functools
import json
import os
import subprocess
import uuid

from riglib.build import build_dir, program
from riglib.guard import remove_path
from riglib.report import Report
from riglib.runner import CHECKING_OPTIONS, runtime_dir

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP = os.path.dirname(TOOLS)
RIG = os.path.join(TOOLS, "rig")


def build_tree():
    return build_dir(TOP)


@functools.lru_cache(maxsize=None)
def rxfan_lacks():
    """The options that the rig gives rxfan and the built rxfan does not
    have: its usage text, printed for an option it does not know, lists
    every option it has."""
    prefix = f"rig-probe-{uuid.uuid4().hex[:8]}"
    try:
        done = subprocess.run(
            [os.path.join(build_tree(), "app", "rxfan"), "--no-huge", "--no-pci", "--no-shconf",
             "--no-telemetry", "-m", "64", "--vdev=net_null0,no-rx=1", "--lcores=0@0",
             f"--file-prefix={prefix}", "--", "--rig-probe"], stdin=subprocess.DEVNULL,
            capture_output=True, text=True, errors="replace", timeout=60)
    finally:
        remove_path(runtime_dir(prefix, os.environ))
    return tuple(o for o in CHECKING_OPTIONS if f"  {o}" not in done.stdout + done.stderr)


def card_facts():
    """The rig's fixed facts (the contract, the card stand-in's tables, rxfan's
    defaults), as the cardsim_facts program prints them."""
    facts = program(build_tree(), "platform/tools/cardsim_facts")
    done = subprocess.run([facts], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def rig_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("CARDSIM_")}
    env.update({"RIG_BUILD_DIR": build_tree(), "RIG_NO_BUILD": "1", **extra})
    return env


def run_rig(*args, env=None, timeout=300, **kw):
    return subprocess.run([RIG, *map(str, args)], env=env or rig_env(), timeout=timeout,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, **kw)


def make_report(sent=1000, received=None, h2c_packet=None, h2c_error=0, c2h_packet=None,
                c2h_error=0, flows=((("c0a80000", "c0a80001", "03e80050"), 7),), **newer):
    """A report of a run in which the one test flow reached queue 7 whole,
    unless the arguments say otherwise; newer: the fields of a newer
    rxfan's report (reverse_queues, drain, capture, verify, ...)."""
    if received is None:
        received = [0] * 16
        received[7] = sent
    return Report(sent=sent, received=list(received), dropped=0,
                  h2c_packet=sent % (1 << 32) if h2c_packet is None else h2c_packet,
                  h2c_error=h2c_error,
                  c2h_packet=sum(received) % (1 << 32) if c2h_packet is None else c2h_packet,
                  c2h_error=c2h_error, flows=list(flows), period_s=1, seconds=1.0, **newer)


def per_queue(**counts):
    """16 counts, zero but for those named: per_queue(q7=10)."""
    r = [0] * 16
    for k, v in counts.items():
        r[int(k[1:])] = v
    return r


def counts_of(names, **changes):
    """rxfan's per-queue counts (capture or verify) all zero, but for
    changes: {"written": per_queue(q7=10)}."""
    return {name: list(changes.get(name, [0] * 16)) for name in names}


def checking_fields(received=(0,) * 7 + (5,) + (0,) * 8, capture_dir="/run/x/host"):
    """What rxfan --verify --capture adds to its report, for a run whose
    every frame passed both."""
    def counts(first, *others):
        return {first: list(received), **{k: [0] * 16 for k in others}}
    return {
        "settings__verify": True, "settings__capture": capture_dir,
        "settings__capture_max": 1000000,
        "capture": counts("written", "not_captured", "over_cap", "write_errors", "no_tuple"),
        "verify": {**counts("checked", "wrong_queue", "wrong_hash", "no_hash", "corrupt",
                            "foreign", "no_tuple"), "first_failures": [None] * 16},
    }


def report_json(**fields):
    doc = {"rxfan_report": 1, "settings": {"portmask": 1, "period_s": 1, "flows": 1},
           "seconds": 1.0,
           "software": {"sent": 5, "received": [0] * 7 + [5] + [0] * 8, "dropped": 0},
           "card": {"h2c_packet": 5, "h2c_error": 0, "c2h_packet": 5, "c2h_error": 0},
           "flows": [{"tuple": ["c0a80000", "c0a80001", "03e80050"], "queue": 7}]}
    for path, value in fields.items():
        node = doc
        keys = path.split("__")
        for k in keys[:-1]:
            node = node[k]
        if value is KeyError:
            del node[keys[-1]]
        else:
            node[keys[-1]] = value
    return json.dumps(doc)



# The stand-in's attach line in rxfan.log, as it names a run's fault.
ATTACH = ("cardsim: attached to port 0: c2h rings of 512, dump logs /tmp/x (cap 1000), "
          "trace off, flows 8 (seed 1, 100000/s), fault drop:7\n")


def screen(sent, received):
    """One of rxfan's statistics screens: every frame received on queue 7."""
    lines = [f"Packets sent (queue  0): {sent:13d}"]
    lines += [f"Packets received (queue {q:2d}): {received if q == 7 else 0:9d}"
              for q in range(16)]
    lines += [f"Total packets sent: {sent:18d}", f"Total packets received: {received:14d}",
              f"Hardware h2c packet: {sent:17d}"]
    return b"\x1b[2J\x1b[1;1H\n" + "\n".join(lines).encode() + b"\n" + b"=" * 52 + b"\n"
