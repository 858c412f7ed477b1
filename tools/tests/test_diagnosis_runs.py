"""The diagnosis end to end: rig run on a card stand-in with a fault of the
tuple's length, and on an RTL engine that never hashes the tuple's last
bit, each named in the verdict, verdict.json and the run's page."""

import html
import json

import pytest

from rigtest import run_rig
from test_rtl import TEST_ENGINES, needs_rtl_engine
from test_runs import run_leftovers

BIT_95 = ("consistent with input bit 95 (word 2, bit 0: the low bit of the second port) "
          "not hashed")


def diagnosed(out, *args, timeout=600):
    done = run_rig("run", "--seconds", "1", "--out", out, *args, timeout=timeout)
    assert done.returncode == 1, done.stdout + done.stderr
    doc = json.loads((out / "verdict.json").read_text())
    assert run_leftovers(out) == []
    said = doc["diagnosis"]["text"]
    assert done.stdout.splitlines()[-2].split(None, 1) == ["diagnosis:", said]
    assert html.escape(said, quote=True) in (out / "report.html").read_text()
    return said, doc


@pytest.mark.card_run
def test_addr_only_diagnosed(tmp_path):
    said, doc = diagnosed(tmp_path / "run", "--fault", "addr-only")
    assert said == "consistent with the addresses alone hashed (64 bits) under hash length 96"
    assert not doc["diagnosis"]["queue_only"]


@pytest.mark.card_run
@needs_rtl_engine
def test_last_bit_dropped_diagnosed(tmp_path):
    said, _ = diagnosed(tmp_path / "run", "--rtl", TEST_ENGINES, "--rtl-top",
                        "fault_last_bit_dropped", timeout=1500)
    assert said == BIT_95
