"""Shared pieces of the rig's tests: the riglib package on the path, hand-made
reports, and the rig itself run on the built tree as it is (never rebuilt)."""

import json
import os
import subprocess
import sys

import pytest

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOP = os.path.dirname(TOOLS)
RIG = os.path.join(TOOLS, "rig")
sys.path.insert(0, TOOLS)

from riglib.report import Report  # noqa: E402


def build_tree():
    return os.path.abspath(os.environ.get("RIG_BUILD_DIR") or os.path.join(TOP, "build"))


def rig_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith("CARDSIM_")}
    env.update({"RIG_BUILD_DIR": build_tree(), "RIG_NO_BUILD": "1", **extra})
    return env


def run_rig(*args, env=None, timeout=300, **kw):
    return subprocess.run([RIG, *map(str, args)], env=env or rig_env(), timeout=timeout,
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, **kw)


def make_report(sent=1000, received=None, h2c_packet=None, h2c_error=0, c2h_packet=None,
                c2h_error=0, flows=((("c0a80000", "c0a80001", "03e80050"), 7),)):
    """A report of a run in which the one test flow reached queue 7 whole,
    unless the arguments say otherwise."""
    if received is None:
        received = [0] * 16
        received[7] = sent
    return Report(sent=sent, received=list(received), dropped=0,
                  h2c_packet=sent % (1 << 32) if h2c_packet is None else h2c_packet,
                  h2c_error=h2c_error,
                  c2h_packet=sum(received) % (1 << 32) if c2h_packet is None else c2h_packet,
                  c2h_error=c2h_error, flows=list(flows), period_s=1, seconds=1.0)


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


@pytest.fixture
def rig():
    return run_rig


def pytest_configure(config):
    config.addinivalue_line("markers", "card_run: runs the rig on the card stand-in")
