"""rig suite: its cases' keys, its table, suite.json and junit.xml from
hand-made results, a case that cannot be run and a signal that stops the
suite; the bad values of the new options of run and suite; then the suite
on the stand-in, one suite per card: each key fault fails exactly the
cases that expose it while a plain rig run passes it, the existing faults
fail the suite, and a correct card passes every case."""

import argparse
import json
import os
import re
import subprocess
import threading

import pytest

from riglib import RigError, runner, suite
from riglib.checks import Check
from riglib.facts import CHECKS, DEFAULT_KEY, TEST_FLOW
from riglib.keys import key_text
from riglib.lcores import cpu_list
from riglib.suite import CASES, SECOND_SYMMETRIC_KEY, VERIFICATION_KEY, CaseResult
from riglib.suiteout import table
from riglib.toeplitz import key_value, queue_of
from riglib.build import program
from rigtest import RIG, TOP, build_tree, rig_env, run_rig
from suite_tables import NAMES, SUITE_EAL_TABLES, SUITE_TABLES, rows as suite_rows
from test_runs import assert_flows_where_the_rig_expects, read_pty, run_leftovers, two_cpus



def key_bits(words):
    value = key_value(words)
    return [value >> (127 - j) & 1 for j in range(128)]


def test_verification_key_is_the_published_one():
    with open(os.path.join(TOP, "tests", "data", "toeplitz-ipv4.tsv")) as f:
        published = re.search(r"^# Key, 40 bytes: ([0-9a-f]{80})$", f.read(), re.M).group(1)
    assert key_text(VERIFICATION_KEY).replace(",", "") == published[:32]
    assert len(set(VERIFICATION_KEY)) == 4


def test_second_key_is_symmetric_and_another():
    """Symmetric at length 96 by the exact condition (rsscheck.md): bit j is
    bit j mod 16 for j up to 126 but 31 and 63, and bit 31 is bit 63; and
    the test flow lands elsewhere than under the default key."""
    bits = key_bits(SECOND_SYMMETRIC_KEY)
    assert all(bits[j] == bits[j % 16] for j in range(127) if j not in (31, 63))
    assert bits[31] == bits[63]
    assert SECOND_SYMMETRIC_KEY != DEFAULT_KEY
    assert queue_of(TEST_FLOW, key_value(SECOND_SYMMETRIC_KEY)) != \
        queue_of(TEST_FLOW, key_value(DEFAULT_KEY))


# The table's layout shown on five checks; a verdict may have more.
FIVE = ("routing", "delivery", "host-to-card", "card-to-host", "dump logs")


def checks_with(**failing):
    return [Check(n, "fail" if n in failing else "pass", failing.get(n, "ok"))
            for n in FIVE]


def result(name, res, status, checks=(), reason="", note=""):
    case = next(c for c in CASES if c.name == name)
    return CaseResult(case, f"/s/{name}", res, status, list(checks), reason, note)


def test_table():
    results = [
        result("seed-key", "pass", 0, checks_with()),
        result("symmetric-key", "fail", 1, checks_with(routing="rsscheck failed queues 1, 2"),
               "routing: rsscheck failed queues 1, 2"),
        result("1-flow", "pass", 0, checks_with(), note="dead-queue:3 cannot show here"),
        result("512-flows", "error", 2, reason="rxfan ended with exit status 1 " + "x" * 90),
    ]
    assert table(results) == [
        "case           routing  delivery  host-to-card  card-to-host  dump logs  result"
        "      first reason",
        "seed-key       pass     pass      pass          pass          pass       pass",
        "symmetric-key  FAIL     pass      pass          pass          pass       FAIL"
        "        routing: rsscheck failed queues 1, 2",
        "1-flow         pass     pass      pass          pass          pass       pass"
        "        dead-queue:3 cannot show here",
        "512-flows      -        -         -             -             -          NOT JUDGED"
        "  rxfan ended with exit status 1 " + "x" * 66 + "...",
        "suite: NOT JUDGED  not run or not judged: 512-flows; failed: symmetric-key",
    ]
    assert table(results[:2])[-1] == "suite: FAIL  1 of 2 cases failed: symmetric-key"
    assert table(results[:1])[-1] == "suite: pass  all 1 cases passed"


def rig_md():
    with open(os.path.join(TOP, "docs", "rig.md"), encoding="utf-8") as f:
        return f.read()


def test_docs_suite_table_is_the_suites():
    """docs/rig.md's table of a suite on fixed-key is the one the suite
    prints for it: its header, one row per case in order with the checks
    that fixed-key fails, and the suite's line."""
    text = rig_md()
    shown = re.search(r"^```\n(case .*?)^```", text, re.M | re.S).group(1).splitlines()
    failing = next(t[2] for t in SUITE_TABLES if t[1] == "fixed-key")
    results = [result(n, "fail" if n in failing else "pass", 1 if n in failing else 0,
                      [Check(c, "fail" if c in failing.get(n, ()) else "pass", "x")
                       for c in CHECKS], "x" if n in failing else "") for n in NAMES]
    printed = table(results)
    assert shown[0] == printed[0] and shown[-1] == printed[-1]
    columns = 2 + len(CHECKS)
    assert [line.split()[:columns] for line in shown[1:-1]] == \
        [line.split()[:columns] for line in printed[1:-1]]


def test_docs_key_fault_table_is_the_suites():
    """docs/rig.md's table of the cases and checks each key fault fails is
    the suite's table of them."""
    rows = re.findall(r"^\| `([a-z0-9:-]+)` \| (.*?) \| (.*?) \|$", rig_md(), re.M)
    shown = {fault: ({n for n in re.findall(r"`([a-z0-9-]+)`", cases) if n in NAMES},
                     {c for c in CHECKS if c in checks})
             for fault, cases, checks in rows if any(fault == t[1] for t in SUITE_TABLES)}
    tables = {t[1]: (set(t[2]), set().union(*t[2].values())) for t in SUITE_TABLES
              if t[1] in shown}
    assert shown.keys() >= {"fixed-key", "key-order", "key-word0", "fixed-len", "key-latched"}
    assert shown == tables


# The card the made-up cases run on: only its rxfan is asked, for its plan
# of the flows of a case that a dead queue may not show on.
CARD = argparse.Namespace(rxfan=program(build_tree(), "app/rxfan"))


def args_for(out, fault=None):
    return argparse.Namespace(seconds=1, fault=fault, out=str(out), rtl=None, rtl_top=None,
                              c2h_error_budget=None, idle="sleep", window=None, rate=None)


def fake_cases(outcomes):
    """run_case standing in for rxfan's runs: each case's outcome by name,
    a result status or an exception to raise."""
    ran = []

    def run_case(case, label, tree, directory, args):
        ran.append(label)
        os.mkdir(directory)
        outcome = outcomes.get(case.name, 0)
        if isinstance(outcome, Exception):
            raise outcome
        res = {0: "pass", 1: "fail"}[outcome]
        checks = checks_with(**({"delivery": "queue 3 received nothing"} if outcome else {}))
        return CaseResult(case, directory, res, outcome, checks,
                          "delivery: queue 3 received nothing" if outcome else "")
    return run_case, ran


# Each case's outcome, and the suite's exit status and its result.
@pytest.mark.parametrize("outcomes, status, res", [
    ({}, 0, "pass"),
    ({"length-64": 1}, 1, "fail"),
    ({"symmetric-key": RigError("rxfan ended with exit status 1\n  EAL: tail"),
      "length-64": 1}, 2, "error"),
])
def test_suite_of_outcomes(tmp_path, monkeypatch, capsys, outcomes, status, res):
    run_case, ran = fake_cases(outcomes)
    monkeypatch.setattr(suite, "run_case", run_case)
    out = tmp_path / "suite"
    assert suite.run_suite(args_for(out), CARD, str(tmp_path)) == status
    assert ran == [f"case {i}/{len(NAMES)} {n}" for i, n in enumerate(NAMES, 1)]   # none left out
    doc = json.loads((out / "suite.json").read_text())
    assert (doc["result"], doc["exit_status"]) == (res, status)
    assert [c["name"] for c in doc["cases"]] == NAMES
    assert [c["exit_status"] for c in doc["cases"]] == \
        [2 if isinstance(outcomes.get(n), Exception) else outcomes.get(n, 0) for n in NAMES]
    junit = (out / "junit.xml").read_text()
    assert junit.count("<testsuite ") == len(NAMES)
    assert junit.count("<failure") == sum(v == 1 for v in outcomes.values())
    assert junit.count("<error") == sum(isinstance(v, Exception) for v in outcomes.values())
    assert (out / "suite.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    captured = capsys.readouterr()
    label = {"pass": "pass", "fail": "FAIL", "error": "NOT JUDGED"}[res]
    assert captured.out.splitlines()[-1].startswith(f"suite: {label}  ")
    if status == 2:
        assert captured.err == (f"rig: case 2/{len(NAMES)} symmetric-key: rxfan ended with exit status 1\n"
                                "  EAL: tail\n")
        row = next(line for line in captured.out.splitlines()
                   if line.startswith("symmetric-key"))
        assert row.split()[1:7] == ["-"] * 5 + ["NOT"], row


def test_case_that_cannot_show_the_fault_says_so(tmp_path, monkeypatch):
    """A dead queue that the one flow of 1-flow does not select: that case
    passes a card that is faulty elsewhere, and its row says why."""
    run_case, _ = fake_cases({})
    monkeypatch.setattr(suite, "run_case", run_case)
    out = tmp_path / "suite"
    suite.run_suite(args_for(out, "dead-queue:3"), CARD, str(tmp_path))
    notes = {c["name"]: c["note"] for c in json.loads((out / "suite.json").read_text())["cases"]}
    assert notes == {**dict.fromkeys(NAMES, ""),
                     "1-flow": "dead-queue:3 cannot show here: the flows select only queue 7"}


def test_signal_stops_the_suite(tmp_path, monkeypatch):
    stopped = runner.Stopped("stopped by SIGINT during rxfan's traffic; rxfan stopped "
                             "(exit status 0); the run is not judged")
    run_case, ran = fake_cases({"four-word-key": stopped})
    monkeypatch.setattr(suite, "run_case", run_case)
    with pytest.raises(RigError) as e:
        suite.run_suite(args_for(tmp_path / "suite"), CARD, str(tmp_path))
    assert str(e.value).startswith(f"case 3/{len(NAMES)} four-word-key: stopped by SIGINT")
    assert str(e.value).endswith("; the suite is not judged")
    assert len(ran) == 3 and not (tmp_path / "suite" / "suite.json").exists()


# The new options' bad values: one line each, exit status 2.
@pytest.mark.parametrize("args, why", [
    (["run", "--key", ""], "argument --key: empty value, expected four hexadecimal words"),
    (["run", "--key", "1,2,3"], "argument --key: '1,2,3' is not four hexadecimal words "
                                "W0,W1,W2,W3 of 1 to 8 digits each"),
    (["run", "--key", "1,2,3,4,5"], "'1,2,3,4,5' is not four hexadecimal words"),
    (["run", "--key", "123456789,1,2,3"], "'123456789,1,2,3' is not four"),
    (["run", "--key", "1,,2,3"], "'1,,2,3' is not four"),
    (["run", "--key", "1, 2,3,4"], "'1, 2,3,4' is not four"),
    (["run", "--key=-1,2,3,4"], "'-1,2,3,4' is not four"),
    (["run", "--key", "0x,1,2,3"], "'0x,1,2,3' is not four"),
    (["run", "--key", "g,1,2,3"], "'g,1,2,3' is not four"),
    (["run", "--key", "1,2,3,4,"], "'1,2,3,4,' is not four"),
    (["run", "--key"], "argument --key: expected one argument"),
    (["run", "--hash-len", "80"], "argument --hash-len: '80' is not 96 or 64"),
    (["run", "--hash-len", "096"], "argument --hash-len: '096' is not 96 or 64"),
    (["run", "--hash-len", ""], "argument --hash-len: '' is not 96 or 64"),
    (["run", "--rtl", ""], "argument --rtl: empty value, expected a Verilog or SystemVerilog"),
    (["run", "--rtl", "x.sv", "--rtl-top", "9x"], "argument --rtl-top: '9x' is not a Verilog "
                                                  "module name"),
    (["run", "--rtl", "x.sv", "--rtl-top", "a-b"], "'a-b' is not a Verilog module name"),
    (["run", "--rtl-top", "engine"], "argument --rtl-top: names a module of --rtl FILE, and "
                                     "no --rtl is given"),
    (["suite", "--seconds", "0"], "argument --seconds: 0 is out of range (1 to 86400)"),
    (["suite", "--seconds", "03"], "argument --seconds: '03' has a leading zero"),
    (["suite", "--fault", "melt"], "argument --fault: unknown fault 'melt'"),
    (["suite", "--fault", "drop"], "argument --fault: fault drop needs an argument: drop:N"),
    (["suite", "--out", ""], "argument --out: empty value, expected a directory"),
    (["suite", "--rtl-top", "x"], "argument --rtl-top: names a module of --rtl FILE"),
    # The cases choose the key, the length and the flows.
    (["suite", "--key", "1,2,3,4"], "unrecognized arguments: --key"),
    (["suite", "--flows", "3"], "unrecognized arguments: --flows"),
])
def test_bad_new_options(args, why):
    done = run_rig(*args, timeout=30)
    assert done.returncode == 2
    assert why in done.stderr and "Traceback" not in done.stderr, done.stderr
    assert done.stderr.count("\n") == 1 and done.stderr.endswith("--help)\n"), done.stderr


def test_suite_out_refused(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "notes").write_text("mine")
    done = run_rig("suite", "--seconds", "1", "--out", out)
    assert (done.returncode, done.stderr) == (
        2, f"rig: --out {out} exists and is not empty; name a new directory\n")
    assert os.listdir(out) == ["notes"]


# suite --eal as run --eal: the stand-in's settings refused, the lcores
# checked, before anything is made.
@pytest.mark.parametrize("args, why", [
    (["--fault", "drop:3"], "rig: --fault sets the card stand-in; a real card (--eal) has no "
                            "such setting\n"),
    (["--rtl", "engine.v"], "rig: --rtl sets the card stand-in; a real card (--eal) has no "
                            "such setting\n"),
    (["--eal=-l 0-17,17"], "rig: --eal -l 0-17,17 names lcore 17 more than once: give each "
                           "lcore once\n"),
])
def test_suite_on_a_real_card_refused(tmp_path, args, why):
    done = run_rig("suite", "--eal=--no-huge", "--rxfan", "/bin/true", *args,
                   "--out", tmp_path / "suite", timeout=30)
    assert (done.returncode, done.stdout, done.stderr) == (2, "", why)
    assert not (tmp_path / "suite").exists()


def test_ctest_runs_every_row_of_the_tables():
    """CMake makes one CTest test of each row of the suite's tables, so a
    row added there runs under CTest; the build tree's list says so."""
    listed = subprocess.run(["ctest", "--test-dir", build_tree(), "-N"],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True,
                            timeout=60)
    assert listed.returncode == 0, listed.stderr
    names = set(re.findall(r"Test +#\d+: (rig_suite_\S+)", listed.stdout))
    prefix = {"suite": "rig_suite_", "eal": "rig_suite_eal_", "rtl": "rig_suite_rtl_"}
    assert names == {prefix[row.split()[0]] + row.split()[1] for row in suite_rows()}


# A suite's runs leave logs of at most 16 x 20000 records each.
DUMP_MAX = "20000"


def rig_suite(out, *args, stdout=subprocess.PIPE):
    """The suite as a user runs it, on two CPUs."""
    argv = ["taskset", "-c", cpu_list(two_cpus()), RIG, "suite", "--seconds", "1", "--out",
            str(out), *args]
    return subprocess.run(argv, env=rig_env(CARDSIM_DUMP_MAX=DUMP_MAX),
                          stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                          text=True, timeout=900)


def on_a_terminal(out, *args):
    """The suite with its standard output on a pseudo-terminal, where the
    progress line is drawn; in a pipe where there is none."""
    try:
        master, slave = os.openpty()
    except OSError:
        done = rig_suite(out, *args)
        return done, done.stdout, False
    seen = []
    reader = threading.Thread(target=read_pty, args=(master, seen))
    reader.start()
    done = rig_suite(out, *args, stdout=slave)
    os.close(slave)
    reader.join(30)
    os.close(master)
    return done, b"".join(seen).decode(errors="replace").replace("\r\n", "\n"), True


def assert_case_runs(out, doc):
    """Every case ran in its own directory, left nothing behind, and its
    flows sit where the rig expected them under the case's key."""
    for case, entry in zip(CASES, doc["cases"]):
        run = out / case.name
        assert entry["directory"] == str(run)
        assert run_leftovers(run) == []
        assert_flows_where_the_rig_expects(run, [
            "--flows", case.flows, "--key", key_text(case.key), "--hash-len", case.hash_len])


@pytest.mark.card_run
@pytest.mark.suite
@pytest.mark.parametrize("fault, failing", [t[1:] for t in SUITE_TABLES],
                         ids=[t[0] for t in SUITE_TABLES])
def test_suite_table(tmp_path, fault, failing):
    out = tmp_path / "suite"
    done, text, tty = on_a_terminal(out, *(["--fault", fault] if fault else []))
    status = 1 if failing else 0
    assert done.returncode == status, text + done.stderr
    doc = json.loads((out / "suite.json").read_text())
    seen = {c["name"]: {k["name"] for k in c["checks"] if k["result"] != "pass"}
            for c in doc["cases"]}
    assert seen == {n: failing.get(n, set()) for n in NAMES}, text
    assert (doc["exit_status"], doc["settings"]["fault"]) == (status, fault)
    assert_case_runs(out, doc)
    rows = {line.split()[0]: line.split() for line in text.splitlines()
            if line.split() and line.split()[0] in NAMES and len(line.split()) >= 11}
    assert {n: rows[n][1 + len(CHECKS)] for n in NAMES} == \
        {n: "FAIL" if n in failing else "pass" for n in NAMES}, text
    assert text.splitlines()[-1].startswith("suite: " + ("FAIL" if failing else "pass"))
    junit = (out / "junit.xml").read_text()
    assert junit.count("<testsuite ") == len(CASES)
    assert junit.count("<failure") == sum(map(len, failing.values()))
    if tty:
        assert f"\rrig: case 1/{len(NAMES)} seed-key: " in text and " s left, sent " in text
        assert f"\rrig: case {len(NAMES)}/{len(NAMES)} {NAMES[-1]}: " in text


# Why the suite exists: a plain rig run, under the default key and length,
# passes each key fault.
@pytest.mark.card_run
@pytest.mark.parametrize("fault", ["fixed-key", "key-order", "key-word0", "fixed-len"])
def test_plain_run_passes_key_fault(tmp_path, fault):
    out = tmp_path / "run"
    done = run_rig("run", "--seconds", "1", "--fault", fault, "--out", out,
                   env=rig_env(CARDSIM_DUMP_MAX=DUMP_MAX), timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    assert json.loads((out / "verdict.json").read_text())["settings"]["fault"] == fault


# The suite on a real card (--eal, --rxfan), as the stand-in's rxfan on the
# null device plays one: its fault through the environment, its own dump
# logs kept out of the cases' directories as a real card's are, so that
# the cases are judged from what the host captured.
NULL_EAL = "--no-huge --no-pci --no-shconf -m 2048 --vdev=net_null0,no-rx=1"


@pytest.mark.card_run
@pytest.mark.suite
@pytest.mark.parametrize("fault, failing", [t[1:] for t in SUITE_EAL_TABLES],
                         ids=[t[0] for t in SUITE_EAL_TABLES])
def test_suite_on_a_real_card(tmp_path, fault, failing):
    out, card_logs = tmp_path / "suite", tmp_path / "card-logs"
    card_logs.mkdir()
    env = rig_env(CARDSIM_DUMP_DIR=str(card_logs), CARDSIM_DUMP_MAX=DUMP_MAX,
                  **({"CARDSIM_FAULT": fault} if fault else {}))
    argv = ["taskset", "-c", cpu_list(two_cpus()), RIG, "suite", "--seconds", "1",
            "--eal", NULL_EAL, "--rxfan", program(build_tree(), "app/rxfan"), "--out", str(out)]
    done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=900)
    assert done.returncode == (1 if failing else 0), done.stdout + done.stderr
    doc = json.loads((out / "suite.json").read_text())
    seen = {c["name"]: {k["name"] for k in c["checks"] if k["result"] != "pass"}
            for c in doc["cases"]}
    assert seen == {n: failing.get(n, set()) for n in NAMES}, done.stdout
    for case in CASES:
        verdict = json.loads((out / case.name / "verdict.json").read_text())
        assert (verdict["settings"]["fault"], verdict["settings"]["ring_room_from"]) == \
            (None, "the report's port.nb_rxd")
        assert f"fault {fault or 'none'}" in (out / case.name / "rxfan.log").read_text()
    assert not list(out.glob("*/dump_log_*"))
    assert done.stdout.splitlines()[-1].startswith("suite: " + ("FAIL" if failing else "pass"))
