"""rig run --key and --hash-len, and judging by the key and length that the
report names: the forms a key is taken in, rsscheck's command line, the
queues the rig expects rxfan's flows on, and the delivery check with a
flow's reverse on a queue of its own; then runs on the stand-in under keys
that are not the default, correct cards passing and a dead queue that only
a flow's reverse direction selects failing."""

import argparse
import json
import stat

import pytest

from riglib import RigError, checks
from riglib.asked import check_fault_shows
from riglib.dumplogs import LogScan
from riglib.facts import DEFAULT_HASH_LEN, DEFAULT_KEY, TEST_FLOW
from riglib.judge import rsscheck_argv
from riglib.options import key_words, rekey_spec
from riglib.picture import expected_per_queue
from riglib.rxfan_flows import flow_plan, parse_plan
from riglib.suite import VERIFICATION_KEY
from riglib.toeplitz import key_value, queue_of, reverse
from riglib.verdict import decide
from riglib.build import program
from rigtest import build_tree, make_report, report_json, rig_env, run_rig
from test_runs import failed, rig_run

VK = "6d5a56da,255b0ec2,4167253d,43a38fb0"
RXFAN = program(build_tree(), "app/rxfan")
# Not symmetric, yet the test flow's two directions share queue 7: rxfan
# then seeks flow k's reverse one queue past its forward (docs/rxfan.md).
PARTED_KEY = "81daad10,d55ec1a5,62c82185,92f3277b"


@pytest.mark.parametrize("text, words", [
    ("6d5a6d5a,6d5a6d5a,6d5a6d5a,6d5a6d5a", DEFAULT_KEY),
    ("0x6D5A56DA,255b0ec2,0X4167253d,43a38fb0", VERIFICATION_KEY),
    ("0,1,ffffffff,ABCDEF", (0, 1, 0xFFFFFFFF, 0xABCDEF)),
])
def test_key_forms(text, words):
    assert key_words(text) == words


# --rekey as rxfan takes it (its option table refuses the same values):
# the seconds, then the key; None: refused.
@pytest.mark.parametrize("text, taken", [
    ("0.5:" + VK, (0.5, VERIFICATION_KEY)),
    ("2:0,1,ffffffff,ABCDEF", (2.0, (0, 1, 0xFFFFFFFF, 0xABCDEF))),
    ("86399.999:1,2,3,4", (86399.999, (1, 2, 3, 4))),
    *((bad, None) for bad in ("", "1", "1:", ":1,2,3,4", "0:1,2,3,4", "0.000:1,2,3,4",
                              "1.:1,2,3,4", "0.0001:1,2,3,4", "86400:1,2,3,4", "01:1,2,3,4",
                              "1:1,2,3", "-1:1,2,3,4", "1 :1,2,3,4")),
])
def test_rekey_forms(text, taken):
    if taken is None:
        with pytest.raises(argparse.ArgumentTypeError):
            rekey_spec(text)
    else:
        assert rekey_spec(text) == (*taken, text)


@pytest.mark.parametrize("key, bits, argv", [
    (DEFAULT_KEY, DEFAULT_HASH_LEN, ["rsscheck"]),      # as without the options
    (VERIFICATION_KEY, 96, ["rsscheck", "--key", VK]),
    (DEFAULT_KEY, 64, ["rsscheck", "--hash-len", "64"]),
    ((1, 2, 3, 0xABCDEF), 64,
     ["rsscheck", "--key", "00000001,00000002,00000003,00abcdef", "--hash-len", "64"]),
])
def test_rsscheck_judges_by_the_reports_key(key, bits, argv):
    assert rsscheck_argv("rsscheck", key, bits) == argv


# The queues that rxfan's flows select under the run's key and length
# decide whether a dead queue can show: under the verification key the
# test flow's reverse is on queue 5, its forward on 2; at length 64 under
# the default key the test flow is on 13.
@pytest.mark.parametrize("flows, key, bits, fault, why", [
    (1, VERIFICATION_KEY, 96, "dead-queue:5", None),
    (1, VERIFICATION_KEY, 96, "dead-queue:7",
     f"--fault dead-queue:7 cannot show with --flows 1 --key {VK}: rxfan's flows select "
     "only queues 2, 5"),
    (1, DEFAULT_KEY, 64, "dead-queue:7",
     "--fault dead-queue:7 cannot show with --flows 1 --hash-len 64: rxfan's flows select "
     "only queue 13"),
    (4, key_words(PARTED_KEY), 96, "dead-queue:11", None),
    (4, key_words(PARTED_KEY), 96, "dead-queue:12",
     f"--fault dead-queue:12 cannot show with --flows 4 --key {PARTED_KEY}: rxfan's flows "
     "select only queues 7, 8, 9, 10, 11"),
])
def test_dead_queue_under_a_key(flows, key, bits, fault, why):
    if why is None:
        check_fault_shows(RXFAN, fault, flows, key, bits)
    else:
        with pytest.raises(RigError) as e:
            check_fault_shows(RXFAN, fault, flows, key, bits)
        assert str(e.value) == why


def test_a_flows_reverse_queue_is_selected_too():
    """Under a key that is not symmetric a flow selects two queues: each
    must receive frames, and each has half the flow's share."""
    flow = (("c0a80000", "c0a80001", "03e80050"), 2)
    one_way = make_report(sent=10, received=[0, 0, 10] + [0] * 13, flows=[flow])
    one_way.reverse_queues = [5]
    c = checks.delivery(one_way)
    assert (c.result, set(c.queues)) == ("fail", {5}), c.summary
    both = make_report(sent=10, received=[0, 0, 6, 0, 0, 4] + [0] * 10, flows=[flow])
    both.reverse_queues = [5]
    c = checks.delivery(both)
    assert c.result == "pass" and c.summary.startswith("received 10; 2 queues selected by 1 flow")
    assert expected_per_queue(both) == [0, 0, 5, 0, 0, 5] + [0] * 10
    verdict = decide([c], both, [LogScan(q) for q in range(16)])
    assert [q.flows for q in verdict.queues] == [0, 0, 1, 0, 0, 1] + [0] * 10


NOT_SYMMETRIC = "key is not symmetric for hash length 96: each record is judged by its own hash"


@pytest.mark.parametrize("status, output, summary", [
    (0, f"{NOT_SYMMETRIC}\nqueue  0's test result success!\n[Overall] test success!\n",
     f"rsscheck passed every queue ({NOT_SYMMETRIC})"),
    (1, f"{NOT_SYMMETRIC}\nqueue  3's test result fail!\ninfo: (t_res =  2,r_res =  5)\n"
        "[Overall] test fail!\n", f"rsscheck failed queues 3 ({NOT_SYMMETRIC})"),
    (0, "queue  0's test result success!\n[Overall] test success!\n",
     "rsscheck passed every queue"),
])
def test_routing_says_the_key_is_not_symmetric(status, output, summary):
    assert checks.routing(status, output).summary == summary


# Correct cards under other keys and lengths: every check passes, rsscheck
# is told the key, and the flows sit where the rig expected them
# (test_runs.rig_run holds the report's flows to the rig's own reckoning).
@pytest.mark.card_run
@pytest.mark.parametrize("args, first_line, selected", [
    (["--key", VK, "--flows", "1"], NOT_SYMMETRIC, [2, 5]),
    (["--key", PARTED_KEY, "--flows", "4"], NOT_SYMMETRIC, [7, 8, 9, 10, 11]),
    (["--hash-len", "64", "--flows", "3"], "queue", [13, 14, 15]),
], ids=["verification-key", "parted-key", "length-64"])
def test_correct_card_under_a_key(tmp_path, args, first_line, selected):
    out = tmp_path / "run"
    done, doc = rig_run(out, *args)
    assert done.returncode == 0, done.stdout + done.stderr
    assert failed(doc) == set()
    assert (out / "rsscheck.out").read_text().startswith(first_line)
    routing = next(c for c in doc["checks"] if c["name"] == "routing")
    assert routing["summary"].endswith(f"({NOT_SYMMETRIC})") == (first_line == NOT_SYMMETRIC)
    delivery = next(c for c in doc["checks"] if c["name"] == "delivery")
    assert delivery["numbers"]["selected_queues"] == selected
    report = json.loads((out / "report.json").read_text())
    assert report["settings"]["key"] == (args[1].split(",") if args[0] == "--key"
                                         else ["6d5a6d5a"] * 4)
    assert (doc["settings"]["key"], doc["settings"]["hash_len"]) == \
        (report["settings"]["key"], report["settings"]["hash_len"])
    # Judged again from its files alone: the key and length come from the
    # report (rsscheck's first line says which it judged under).
    (out / "rsscheck.out").unlink()
    again = run_rig("judge", out, timeout=120)
    assert again.returncode == 0, again.stdout + again.stderr
    assert (out / "rsscheck.out").read_text().startswith(first_line)


@pytest.mark.card_run
def test_dead_queue_of_a_reverse_direction_fails(tmp_path):
    """Queue 5 holds only the test flow's reverse under the verification
    key; a card that never delivers it fails delivery."""
    done, doc = rig_run(tmp_path / "run", "--key", VK, "--flows", "1",
                        "--fault", "dead-queue:5")
    assert done.returncode == 1, done.stdout + done.stderr
    assert "delivery" in failed(doc) and "routing" not in failed(doc), done.stdout
    delivery = next(c for c in doc["checks"] if c["name"] == "delivery")
    assert list(delivery["queues"]) == ["5"]


# An rxfan that loads the card with another key or length than the rig
# asked for: a program that writes such a report and runs until SIGINT, as
# rxfan does, given to the real-card mode. The rig refuses the run in one
# line naming both, before judging it.
ANOTHER_KEYS_RXFAN = """#!/bin/sh
cat > report.json <<'END'
{report}
END
trap 'exit 0' INT TERM
echo populate_pkts
while :; do sleep 0.1; done
"""


def report_under(key, bits):
    doc = json.loads(report_json(settings__key=key.split(","), settings__hash_len=bits))
    words = key_value(key_words(key))
    doc["flows"][0].update(queue=queue_of(TEST_FLOW, words, bits),
                           reverse_queue=queue_of(reverse(TEST_FLOW), words, bits))
    return json.dumps(doc)


@pytest.mark.parametrize("asked, loaded, said", [
    ([], (VK, 96), f"key {VK} and hash length 96, not key {','.join(['6d5a6d5a'] * 4)} and "
                   "hash length 96 as asked"),
    (["--key", VK, "--hash-len", "64"], (VK, 96),
     f"key {VK} and hash length 96, not key {VK} and hash length 64 as asked"),
])
def test_run_under_another_key_refused(tmp_path, asked, loaded, said):
    rxfan = tmp_path / "rxfan"
    rxfan.write_text(ANOTHER_KEYS_RXFAN.format(report=report_under(*loaded)))
    rxfan.chmod(stat.S_IRWXU)
    out = tmp_path / "run"
    done = run_rig("run", "--seconds", "1", "--eal", "--no-huge --no-pci", "--rxfan", rxfan,
                   "--out", out, *asked, env=rig_env(), timeout=120)
    assert (done.returncode, done.stderr) == \
        (2, f"rig: rxfan's report says it loaded the card with {said}: the run is not "
            "judged\n")
    assert not (out / "verdict.json").exists()


# rxfan's plan of its flows, as the rig asks for it: each queue is the one
# the rig's own hash gives the tuple and its reverse under the key and
# length, and the flows of a count are the first of a larger one.
@pytest.mark.parametrize("key, bits", [(DEFAULT_KEY, 96), (VERIFICATION_KEY, 96),
                                       (key_words(PARTED_KEY), 96), (DEFAULT_KEY, 64)])
def test_rxfans_plan_of_its_flows(key, bits):
    plan = flow_plan(RXFAN, 16, key, bits)
    assert plan[0][0] == TEST_FLOW and len(plan) == 16
    words = key_value(key)
    assert [(q, r) for _, q, r in plan] == \
        [(queue_of(t, words, bits), queue_of(reverse(t), words, bits)) for t, _, _ in plan]
    assert flow_plan(RXFAN, 3, key, bits) == plan[:3]


# A plan that is not the one asked for, or not a plan, is refused.
PLAN = ('{"key": ["6d5a6d5a", "6d5a6d5a", "6d5a6d5a", "6d5a6d5a"], "hash_len": 96, '
        '"flows": [{"tuple": ["c0a80000", "c0a80001", "03e80050"], "queue": 7, '
        '"reverse_queue": 7}]}')


@pytest.mark.parametrize("text, flows, bits, why", [
    (PLAN, 1, 96, None),
    (PLAN, 2, 96, "a plan of 1 flows under key 6d5a6d5a,6d5a6d5a,6d5a6d5a,6d5a6d5a and hash "
                  "length 96, not of 2 under"),
    (PLAN, 1, 64, "not of 1 under 6d5a6d5a,6d5a6d5a,6d5a6d5a,6d5a6d5a and 64 as asked"),
    (PLAN.replace('"queue": 7', '"queue": 16'), 1, 96, "flows[0].queue is 16, not a queue"),
    (PLAN.replace('"03e80050"', '"3e80050"'), 1, 96,
     "flows[0].tuple is [\"c0a80000\", \"c0a80001\", \"3e80050\"], not three 8-digit"),
    # The report may lack a flow's reverse queue; a plan may not.
    (PLAN.replace(', "reverse_queue": 7', ''), 1, 96, "flows[0].reverse_queue is missing"),
    (PLAN[:-1], 1, 96, "not JSON"),
])
def test_plan_refused(text, flows, bits, why):
    if why is None:
        assert parse_plan(text, flows, DEFAULT_KEY, bits) == [(TEST_FLOW, 7, 7)]
    else:
        with pytest.raises(RigError) as e:
            parse_plan(text, flows, DEFAULT_KEY, bits)
        assert why in str(e.value)
