"""rig throughput on the card stand-in, on two CPUs as a user runs it: a
correct card on a 10 Gb/s link is found at its link's rate, and a card that
misroutes fails the command at its first trial."""

import json
import subprocess

import pytest

from riglib.lcores import cpu_list
from rigtest import RIG, rig_env, rxfan_lacks
from test_runs import run_leftovers, two_cpus

pytestmark = [pytest.mark.card_run, pytest.mark.skipif(
    bool(rxfan_lacks()), reason=f"the built rxfan has no {', '.join(rxfan_lacks())}, which "
                                "the rig gives it")]


def throughput(out, *args, **settings):
    argv = ["taskset", "-c", cpu_list(two_cpus()), RIG, "throughput", "--out", str(out),
            *args]
    done = subprocess.run(argv, env=rig_env(**settings), stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=900)
    doc = json.loads((out / "throughput.json").read_text())
    for trial in doc["trials"]:
        run = out / f"trial-{trial['number']:02d}"
        assert run_leftovers(run) == []
        assert "--window 0 --rate " in (run / "rxfan.command").read_text()
    return done, doc


def test_link_limits_a_correct_card(tmp_path):
    out = tmp_path / "search"
    done, doc = throughput(out, CARDSIM_GBPS="10")
    assert done.returncode == 0, done.stdout + done.stderr
    line = doc["line_rate"]["pps"]
    assert doc["line_rate"]["gbps"] == 10
    assert 0.90 * line <= doc["throughput_pps"] <= 1.01 * line, done.stdout
    assert doc["limited_by"] == "the card's link", done.stdout
    last = done.stdout.splitlines()[-1]
    assert last.startswith("throughput: ") and "of the 10 Gb/s line rate; limited by the " \
        "card's link" in last, done.stdout
    assert "rig: trial 1 at 0.848 Mpps (100.0% of the line rate)" in done.stdout
    assert (out / "throughput.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert "<failure" not in (out / "junit.xml").read_text()


def test_misrouting_card_fails(tmp_path):
    done, doc = throughput(tmp_path / "search", "--fault", "misroute:7", CARDSIM_GBPS="10")
    assert done.returncode == 1, done.stdout + done.stderr
    [trial] = doc["trials"]
    assert (trial["frames"], trial["result"]) == ("fail", "fail")
    assert trial["why"].startswith("routing: rsscheck failed queues")
    assert doc["throughput_pps"] is None
