"""The diagnosis end to end: rig run on a card stand-in with a fault of the
tuple's length, and on the RTL fixture that takes the key's bits last
first, each named in the verdict, verdict.json and the run's page. The
fixture shares its build tree with rig suite's test of it; the one that
drops the tuple's last bit would build a tree of its own, and
test_diagnosis holds its frames."""

import html
import json

import pytest

from rigtest import run_rig
from test_rtl import TEST_ENGINES, needs_rtl_engine
from test_runs import run_leftovers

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
def test_key_bits_reversed_diagnosed(tmp_path):
    said, _ = diagnosed(tmp_path / "run", "--rtl", TEST_ENGINES, "--rtl-top",
                        "fault_key_reversed", timeout=1500)
    assert said == "consistent with the key's bits in reverse order (its last bit taken first)"
