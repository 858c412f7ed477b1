"""rig judge on small run directories of rxfan --verify --capture: rxfan's
logs in DIR/host beside the card's, a real card's directory (no rxfan.log,
no card's logs, rxfan's logs in DIR/host or in DIR itself), the card's logs
off; and what a faulty card leaves there fails exactly its checks."""

import json

import pytest

from rigtest import ATTACH, checking_fields, report_json, run_rig

FWD = b"c0a80000c0a8000103e80050\n"
REV = b"c0a80001c0a80000005003e8\n"
# The test flow with the same bit turned over in both addresses: the two
# changes' hash terms cancel under the symmetric key, so the record sits on
# the test flow's queue and only the tuple shows it was never sent.
CANCELLING = b"c0a80100c0a8010103e80050\n"
RECORDS = (FWD + REV) * 2 + FWD          # five frames on queue 7, both ways
STAND_IN = ATTACH.replace("c2h rings of 512", "c2h rings of 1024").replace(
    "flows 8", "flows 0").replace("fault drop:7", "fault none")
LOGS_OFF = STAND_IN.replace("dump logs /tmp/x (cap 1000)", "dump logs off (cap 0)")


def write_logs(directory, records):
    directory.mkdir(exist_ok=True)
    for q in range(16):
        (directory / f"dump_log_{q}").write_bytes(records if q == 7 else b"")


def run_dir(tmp_path, host=RECORDS, card=RECORDS, log=STAND_IN, host_in_dir=False, **fields):
    """A run of five frames of the test flow on queue 7; host: rxfan's logs'
    queue 7 (in DIR/host, or in DIR itself), card: the card's (None: none),
    log: rxfan.log (None: none, a real card), fields: changes of the report."""
    run = tmp_path / "run"
    run.mkdir()
    report = {**checking_fields(), "port": {"nb_rxd": 512, "nb_txd": 1024, "driver": "net_qdma",
                                           "device": "0000:03:00.0", "link_speed_mbps": 100000},
              "drain": {"seconds": 0.02, "settled": True}, **fields}
    (run / "report.json").write_text(report_json(**report))
    write_logs(run if host_in_dir else run / "host", host)
    if card is not None:
        write_logs(run, card)
    if log is not None:
        (run / "rxfan.log").write_text(log)
    return run


def judged(run, *args):
    done = run_rig("judge", run, *args, timeout=120)
    doc = json.loads((run / "verdict.json").read_text())
    return done, doc, {c["name"]: c for c in doc["checks"]}


def wrong_hash():
    fields = checking_fields()
    fields["verify"]["wrong_hash"][7] = 1
    fields["verify"]["first_failures"][7] = {
        "kind": "wrong_hash", "tuple": ["c0a80000", "c0a80001", "03e80050"], "queue": 7,
        "hash": "2e9cc3c7", "reverse_hash": "2e9cc3c7", "reported_hash": "ae9cc3c7",
        "expected_queues": [7, 7]}
    return fields


# The directory, the checks that fail, and what one check's line says.
CASES = [
    ("stand-in", {}, set(), ("dump logs", "rsscheck passed every queue")),
    ("real-card", {"card": None, "log": None}, set(),
     ("dump logs", "not written (no dump_log_N of the card's)")),
    ("real-card-logs-in-dir", {"card": None, "log": None, "host_in_dir": True}, set(),
     ("dump logs", "not written (the logs in the run's directory are rxfan's own)")),
    ("card-logs-off", {"card": None, "log": LOGS_OFF}, set(),
     ("dump logs", "not written (the card's cap is 0)")),
    ("routing-on-the-hosts-logs", {"card": RECORDS[:-25]}, {"dump logs"},
     ("routing", "on the host's logs: 5 records of 5 frames received")),
    ("cancelling-bits-in-the-hosts-logs", {"host": RECORDS[:-25] + CANCELLING,
                                           "card": RECORDS[:-25] + CANCELLING},
     {"only sent"}, ("only sent", "1 record of tuples never sent in the host's logs (queue 7); "
                                  "1 record of tuples never sent in the card's logs")),
    ("one-way", {"host": FWD * 5, "card": FWD * 5}, {"completeness"},
     ("completeness", "flow 0 reverse (c0a80001c0a80000005003e8, queue 7)")),
    ("wrong-hash", {"card": None, "log": None, **wrong_hash()}, {"per frame"},
     ("per frame", "1 wrong hash; first: wrong hash c0a80000 c0a80001 03e80050 on queue 7, "
                   "hash 2e9cc3c7 (reverse 2e9cc3c7), reported ae9cc3c7, its queues 7 and 7")),
]


@pytest.mark.parametrize("layout, failing, line", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_judge_checking_run(tmp_path, layout, failing, line):
    done, doc, by_name = judged(run_dir(tmp_path, **layout))
    assert done.returncode == (1 if failing else 0), done.stdout + done.stderr
    assert {n for n, c in by_name.items() if c["result"] != "pass"} == failing, done.stdout
    name, said = line
    assert said in by_name[name]["summary"] + "".join(by_name[name]["queues"].values()), \
        done.stdout
    assert list(by_name) == ["routing", "per frame", "completeness", "only sent", "delivery",
                             "host-to-card", "card-to-host", "host logs", "dump logs"]
    assert "every frame received checked (5)" in done.stdout or "per frame" in failing


def test_real_card_ring_room_and_settings(tmp_path):
    """Without the stand-in's lines the ring room is the report's nb_rxd;
    verdict.json holds the budget, and --c2h-error-budget changes it."""
    run = run_dir(tmp_path, card=None, log=None)
    _, doc, by_name = judged(run, "--c2h-error-budget", "0.5")
    settings = doc["settings"]
    assert (settings["ring_room"], settings["ring_room_from"]) == (512, "the report's port.nb_rxd")
    assert (settings["c2h_error_budget_pct"], settings["verify"], settings["capture"]) == \
        (0.5, True, True)
    assert by_name["card-to-host"]["numbers"]["ring_bound"] == 16 * 512
    assert "within 0.5%" in by_name["completeness"]["summary"]
    assert (run / "queues.png").read_bytes()[:4] == b"\x89PNG"
    assert not (run / "rsscheck-card.out").exists()


def test_card_logs_judged_by_rsscheck_of_their_own(tmp_path):
    """A record of the card's moved to another queue fails the card's logs
    alone: the host's logs, which routing judges, are right."""
    run = run_dir(tmp_path)
    (run / "dump_log_7").write_bytes(RECORDS[25:])
    (run / "dump_log_3").write_bytes(RECORDS[:25])
    done, _, by_name = judged(run)
    assert done.returncode == 1
    assert by_name["routing"]["result"] == "pass"
    assert by_name["dump logs"]["result"] == "fail"
    assert "rsscheck: " in by_name["dump logs"]["queues"]["3"]
    assert (run / "rsscheck-card.out").read_text().endswith("[Overall] test fail!\n")
