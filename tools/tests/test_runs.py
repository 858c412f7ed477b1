"""The rig run on the card stand-in: each fault fails it and names the check
that catches it, correct cards pass (with and without the line side, on all
CPUs and on two, with the progress line on a terminal, and classifying with
the build's RTL engine), a dump directory
that fills up fails the run, and a signal to the rig, SIGKILL included,
stops rxfan and leaves nothing behind. Every run leaves neither reserve
files nor DPDK's runtime directory, and its flows sit on the queues the rig
expected them on."""

import json
import os
import re
import shutil
import signal
import subprocess
import threading
import time

import pytest

from riglib.facts import CHECKS, DEFAULT_HASH_LEN, DEFAULT_KEY
from riglib.build import program
from riglib.rxfan_flows import flow_plan
from riglib.lcores import plan_line, rig_option
from riglib.options import key_words
from riglib.runner import ROOMS, runtime_dir
from rigtest import RIG, build_tree, card_facts, rig_env, run_rig, rxfan_lacks

pytestmark = [pytest.mark.card_run, pytest.mark.skipif(
    bool(rxfan_lacks()), reason=f"the built rxfan has no {', '.join(rxfan_lacks())}, which "
                                "the rig gives it")]

SECONDS = 1
STARTUP_S = 120


def two_cpus():
    """Two CPUs of the tests' own: the smallest host a correct card must
    pass on, as a user runs the rig there."""
    cpus = sorted(os.sched_getaffinity(0))
    return cpus[-2:]


def run_leftovers(out):
    """What a run must not leave once the rig has ended: its reserve files,
    DPDK's runtime directory of its file prefix and rxfan's capture lock."""
    command = (out / "rxfan.command").read_text()
    prefix = command.split("--file-prefix=")[1].split()[0]
    return [p for p in [*(out / name for name, _ in ROOMS), runtime_dir(prefix, os.environ),
                        out / "host" / "rxfan-capture.lock"]
            if os.path.lexists(p)]


def rig_run(out, *args, cpus=None, stdout=subprocess.PIPE, seconds=SECONDS, env=None):
    argv = [RIG, "run", "--seconds", str(seconds), "--out", str(out), *map(str, args)]
    if cpus:
        argv = ["taskset", "-c", ",".join(map(str, cpus)), *argv]
    done = subprocess.run(argv, env=env or rig_env(), stdin=subprocess.DEVNULL, stdout=stdout,
                          stderr=subprocess.PIPE, text=True, timeout=600)
    verdict = out / "verdict.json"
    doc = json.loads(verdict.read_text()) if verdict.exists() else None
    assert run_leftovers(out) == []
    assert_flows_where_the_rig_expects(out, args)
    return done, doc


def assert_flows_where_the_rig_expects(out, args):
    """The flows the rig takes from rxfan's plan before a run (to refuse a
    fault that cannot show) are those rxfan's report lists, tuple and
    queues alike."""
    report = out / "report.json"
    if not report.exists():
        return
    args = list(map(str, args))

    def given(name, parse, default):
        return parse(args[args.index(name) + 1]) if name in args else default
    flows = given("--flows", int, 64)
    key = given("--key", key_words, DEFAULT_KEY)
    bits = given("--hash-len", int, DEFAULT_HASH_LEN)
    listed = json.loads(report.read_text())["flows"]
    assert [(tuple(int(w, 16) for w in f["tuple"]), f["queue"], f["reverse_queue"])
            for f in listed] == flow_plan(program(build_tree(), "app/rxfan"), flows, key, bits)


def failed(doc):
    return {c["name"] for c in doc["checks"] if c["result"] != "pass"}


# The fault, more options of the run, every check that must fail with it,
# and those that may also fail, depending on how much traffic the host
# managed in the second (all others must pass). routing judges rxfan's own
# logs, "dump logs" the card's, with rsscheck of their own.
FAULTS = [
    ("misroute:7", [], {"routing", "per frame", "dump logs"}, set()),
    # The card takes nothing: no check has anything to pass on.
    ("stall", [], set(CHECKS), set()),
    # The line side fills the queues; the host sent nothing for host-to-card
    # to count.
    ("stall", ["--line-flows", "16"], {"delivery", "completeness", "host-to-card"}, set()),
    ("default-key", [], {"routing", "per frame", "dump logs"}, set()),
    # Queue 15 gets none of the flows.
    ("addr-only", [], {"routing", "per frame", "delivery", "dump logs"}, set()),
    # The dead queue's frames are counted as delivered, and hold up rxfan's
    # window until it gives them up: the host received fewer than c2h
    # packets, by more than the rings hold when the window gave up many.
    ("dead-queue:5", [], {"delivery", "completeness"}, {"card-to-host"}),
    ("dead-queue:9", ["--flows", "3"], {"delivery", "completeness"}, {"card-to-host"}),
    ("drop:100", [], {"card-to-host"}, set()),
    # Frames lost unseen on their way into the card: rxfan's window gives
    # them up after a stall and goes on, and the card lost them uncounted.
    ("lose:100", [], {"host-to-card", "card-to-host"}, set()),
    # Each copy counts as a frame of the test flows received, so the window
    # lets one more frame in for it, and the rings can fill; the copies fail
    # per frame where the c2h errors they caused cannot explain them.
    ("dup:100", [], {"card-to-host"}, {"completeness", "per frame"}),
    ("stuck-counter", [], {"host-to-card", "card-to-host"}, set()),
    # The card's log records a tuple the host never received.
    ("flip:100", [], {"only sent", "dump logs"}, set()),
    ("bad-hash:100", [], {"per frame"}, set()),
    ("one-way", [], {"completeness"}, set()),
    ("corrupt:100", [], {"per frame"}, set()),
    # The host is given a queue's previous frame again, which its log
    # records where the card's has the frame it meant, and which rxfan
    # sees twice in its flow.
    ("stale:100", [], {"dump logs", "per frame"}, set()),
    # A flow's frames out of order on their queue.
    ("reorder:100", [], {"per frame"}, set()),
    # Counted as delivered, never handed over: the drain asked for never
    # settles.
    ("lose-counted:100", [], {"card-to-host"}, {"completeness"}),
    # The key written halfway through ignored: the frames after the switch
    # routed by the old key, beyond what was in flight at it.
    ("key-latched", ["--rekey", "0.5:6d5a56da,255b0ec2,4167253d,43a38fb0"],
     {"routing", "per frame", "dump logs"}, set()),
    # The parser's faults show only on the frames they misread: the card's
    # logs then hold the tuples it misread, which were never sent, where
    # the host's hold the frames' own.
    ("vlan-blind", ["--frames", "all"], {"routing", "per frame", "only sent", "dump logs"}, set()),
    ("ihl-fixed", ["--frames", "all"], {"routing", "per frame", "only sent", "dump logs"}, set()),
    ("udp-blind", ["--frames", "all"], {"routing", "per frame", "only sent", "dump logs"}, set()),
    # Later fragments delivered, and not counted as h2c errors; they hold up
    # rxfan's window, which counts only frames with a tuple of its flows.
    ("frag-hashed", ["--frames", "all"], {"per frame", "only sent", "host-to-card", "dump logs"},
     {"card-to-host"}),
    # The frames under 128 bytes, of imix's 64, dropped as c2h errors.
    ("short-drop", ["--frames", "all", "--sizes", "imix"], {"completeness"}, set()),
]
PARSER_FAULTS = ("vlan-blind", "ihl-fixed", "udp-blind", "frag-hashed", "short-drop")


@pytest.mark.parametrize("fault, args, checks, may_fail", FAULTS,
                         ids=[" ".join([f, *a]) for f, a, _, _ in FAULTS])
def test_fault_fails(tmp_path, fault, args, checks, may_fail):
    """Under the rig's default closed loop, on two CPUs."""
    done, doc = rig_run(tmp_path / "run", "--fault", fault, *args, cpus=two_cpus())
    assert done.returncode == 1, done.stdout + done.stderr
    assert checks <= failed(doc) <= checks | may_fail, done.stdout
    assert doc["settings"]["fault"] == fault
    last = done.stdout.splitlines()[-1]
    assert last.startswith("overall:") and "FAIL" in last
    for name in checks:
        assert any(line.startswith(f"{name}:") and " FAIL " in line
                   for line in done.stdout.splitlines()), done.stdout


@pytest.mark.parametrize("fault", PARSER_FAULTS)
def test_parser_fault_passes_a_plain_run(tmp_path, fault):
    """A plain run sends the untagged 1450-byte TCP frame alone, which
    these faulty parsers read right: why the suite has its frame-mix case."""
    done, doc = rig_run(tmp_path / "run", "--fault", fault)
    assert done.returncode == 0, done.stdout + done.stderr
    assert failed(doc) == set()


def read_pty(fd, into):
    while True:
        try:
            data = os.read(fd, 4096)
        except OSError:
            return
        if not data:
            return
        into.append(data)


def assert_correct_run(out, done, doc, text, cpus, settings):
    """A run of a correct card: every check passed and every file is there;
    rxfan ran on cpus with the stand-in's settings that the run asked for,
    and the line side put frames to the card only when asked to."""
    assert done.returncode == 0, text + done.stderr
    assert failed(doc) == set()
    assert text.splitlines()[-1].startswith("overall:       pass")
    junit = (out / "junit.xml").read_text()
    assert junit.count("<testcase") == 9 + 16 and "<failure" not in junit
    assert "every frame received checked" in text
    assert (out / "queues.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert not any((out / name).exists() for name, _ in ROOMS)
    command = (out / "rxfan.command").read_text()
    assert rig_option(sorted(cpus)) in command, command
    # The plan: a CPU of its own for each lcore, or one line that they share.
    assert (plan_line(sorted(cpus)) or "rig: running") in text.splitlines()[0], text
    assert [(c["lcore"], c["role"]) for c in doc["settings"]["lcores"]] == \
        [(n, "receive") for n in range(16)] + [(16, "statistics"), (17, "transmit")]
    assert [c["cpus"] for c in doc["settings"]["lcores"]] == \
        ([[c] for c in sorted(cpus)[:18]] if len(cpus) >= 18 else [sorted(cpus)] * 18)
    assert all(setting in command for setting in settings), command
    assert (doc["settings"]["line_side"]["injected"] > 0) == bool(settings)
    # The stand-in listed its line-side flows, and the judge knew each by it.
    listed = out / "line_flows"
    only_sent = next(c for c in doc["checks"] if c["name"] == "only sent")
    assert listed.exists() == bool(settings) == only_sent["numbers"]["line_side_known"]
    if settings:
        assert len(listed.read_bytes()) == 25 * doc["settings"]["line_side_flows"]
        assert only_sent["numbers"]["taken_for_line_side"] == 0


# The options of the run, whether it runs on two CPUs (else on all the
# tests may use), and the line side's settings its command must hold.
CORRECT = [
    ("default", [], False, [], {}),
    ("default-two-cpus", [], True, [], {}),
    ("line-seed1", ["--line-flows", "32", "--seed", "1"], False,
     ["CARDSIM_FLOWS=32", "CARDSIM_SEED=1"], {}),
    ("line-seed7-two-cpus", ["--line-flows", "32", "--seed", "7"], True,
     ["CARDSIM_FLOWS=32", "CARDSIM_SEED=7"], {}),
    # A line side of 1 Mpps fills the rings of receive lcores waiting for
    # one of two CPUs, and drops frames of its own: the closed loop must not
    # take those for frames of the test flows and send more into full rings.
    ("line-fast-two-cpus", ["--line-flows", "32", "--seed", "7"], True,
     ["CARDSIM_FLOWS=32", "CARDSIM_SEED=7", "CARDSIM_INGRESS_PPS=1000000"],
     {"CARDSIM_INGRESS_PPS": "1000000"}),
]


@pytest.mark.parametrize("args, two, settings, env", [c[1:] for c in CORRECT],
                         ids=[c[0] for c in CORRECT])
def test_correct_card_passes(tmp_path, args, two, settings, env):
    out = tmp_path / "run"
    cpus = two_cpus() if two else None
    done, doc = rig_run(out, *args, cpus=cpus, env=rig_env(**env))
    assert_correct_run(out, done, doc, done.stdout, cpus or os.sched_getaffinity(0), settings)
    assert "\r" not in done.stdout


def test_card_that_reports_no_hash_passes_and_is_said(tmp_path):
    done, doc = rig_run(tmp_path / "run", "--fault", "no-hash")
    assert done.returncode == 0, done.stdout + done.stderr
    assert "the card reports no hash: no reported hash was checked" in done.stdout


def test_card_logs_off_pass(tmp_path):
    """With the card's logs off, routing is judged on rxfan's, and the
    card's are not written, which is no failure."""
    done, doc = rig_run(tmp_path / "run", env=rig_env(CARDSIM_DUMP_MAX="0"))
    assert done.returncode == 0, done.stdout + done.stderr
    assert failed(doc) == set()
    assert re.search(r"^dump logs: +pass  not written \(the card's cap is 0\)$", done.stdout,
                     re.M), done.stdout
    assert re.search(r"^routing: +pass  rsscheck passed every queue \(on the host's logs: ",
                     done.stdout, re.M), done.stdout


def test_correct_design_passes_on_the_rtl_engine(tmp_path):
    """The card classifying with the Verilated engine of the build (the
    reference design unless the tree was configured with another)."""
    if not card_facts()["rtl_engine"]:
        pytest.skip("the card stand-in was built without the RTL engine (Verilator not found)")
    out = tmp_path / "run"
    done, doc = rig_run(out, seconds=2, env=rig_env(CARDSIM_ENGINE="rtl"))
    assert done.returncode == 0, done.stdout + done.stderr
    assert failed(doc) == set()
    assert done.stdout.splitlines()[-1].startswith("overall:       pass")
    assert "CARDSIM_ENGINE=rtl " in (out / "rxfan.command").read_text()
    assert ", engine rtl\n" in (out / "rxfan.log").read_text()
    assert doc["settings"]["line_side"]["injected"] == 0


def test_progress_line_on_a_terminal(tmp_path):
    out = tmp_path / "run"
    try:
        master, slave = os.openpty()
    except OSError as e:
        pytest.skip(f"no pseudo-terminal here ({e}): the progress line cannot be seen")
    seen = []
    reader = threading.Thread(target=read_pty, args=(master, seen))
    reader.start()
    done, doc = rig_run(out, cpus=two_cpus(), stdout=slave)
    os.close(slave)
    reader.join(30)
    os.close(master)
    text = b"".join(seen).decode(errors="replace")
    assert_correct_run(out, done, doc, text, two_cpus(), [])
    assert "\rrig: " in text and " s left, sent " in text


def copy_run(src, dst):
    shutil.copytree(src, dst)
    return dst


@pytest.fixture(scope="module")
def good_run(tmp_path_factory):
    out = tmp_path_factory.mktemp("good") / "run"
    done, doc = rig_run(out)
    assert done.returncode == 0, done.stdout + done.stderr
    return out


def busiest_logs(run):
    sizes = sorted((os.path.getsize(run / f"dump_log_{q}"), q) for q in range(16))
    return sizes[-1][1], sizes[-2][1]


def cut_last_byte(run):
    q, _ = busiest_logs(run)
    path = run / f"dump_log_{q}"
    os.truncate(path, os.path.getsize(path) - 1)


def bad_line_feed(run):
    q, _ = busiest_logs(run)
    with open(run / f"dump_log_{q}", "r+b") as f:
        f.seek(25 * 10 + 24)
        f.write(b" ")


def drop_last_record(run):
    q, _ = busiest_logs(run)
    path = run / f"dump_log_{q}"
    os.truncate(path, os.path.getsize(path) - 25)


def swap_records(run):
    a, b = busiest_logs(run)
    with open(run / f"dump_log_{a}", "r+b") as fa, open(run / f"dump_log_{b}", "r+b") as fb:
        ra, rb = fa.read(25), fb.read(25)
        fa.seek(0), fb.seek(0)
        fa.write(rb), fb.write(ra)


def edit_report(change):
    def edit(run):
        doc = json.loads((run / "report.json").read_text())
        change(doc)
        (run / "report.json").write_text(json.dumps(doc))
    return edit


def remove(name):
    return lambda run: os.unlink(run / name)


def cut_report(run):
    text = (run / "report.json").read_text()
    (run / "report.json").write_text(text[:len(text) // 2])


def in_host(damage):
    """The damage done to rxfan's own logs instead of the card's."""
    return lambda run: damage(run / "host")


def said_in_log(line, damage):
    """A file of the run's own that was not all written, as its writer
    says in rxfan.log: a fault of the host, not of the card."""
    def done(run):
        damage(run)
        with open(run / "rxfan.log", "a") as f:
            f.write(line + "\n")
    return done


# What is done to a copy of a good run, the exit status of rig judge on it,
# and either the checks that then fail or the one line the rig refuses it
# with (exit status 2: the run cannot be judged).
DAMAGE = [
    ("log-cut-short", cut_last_byte, 1, {"dump logs"}, None),
    ("record-without-line-feed", bad_line_feed, 1, {"dump logs"}, None),
    ("record-lost", drop_last_record, 1, {"dump logs"}, None),
    ("records-swapped", swap_records, 1, {"dump logs"}, None),
    ("log-removed", remove("dump_log_3"), 1, {"dump logs"}, None),
    ("host-log-cut-short", in_host(cut_last_byte), 1, {"host logs"}, None),
    ("host-record-lost", in_host(drop_last_record), 1, {"host logs"}, None),
    # The host's logs no longer match the card's record for record.
    ("host-records-swapped", in_host(swap_records), 1, {"routing", "dump logs"}, None),
    ("host-log-removed", in_host(remove("dump_log_3")), 1,
     {"routing", "completeness", "host logs"}, None),
    ("h2c-count-raised", edit_report(lambda d: d["card"].update(
        h2c_packet=(d["card"]["h2c_packet"] + 1) % (1 << 32))), 1,
     {"host-to-card", "card-to-host"}, None),
    ("report-removed", remove("report.json"), 2, None,
     "no report: {run}/report.json does not exist"),
    ("report-cut", cut_report, 2, None, "{run}/report.json is not JSON: "),
    ("card-lines-removed", remove("rxfan.log"), 0, set(), None),  # as from a real card
    # The run's own files not all written: not judged, with the reason.
    ("host-log-replaced", said_in_log(
        "capture: dump_log_3: replaced by another file during the run: its 9 records are lost",
        in_host(remove("dump_log_3"))), 2, {"routing", "completeness", "host logs"}, None),
    ("card-log-disk-full", said_in_log(
        "cardsim: dump_log_5: write failed after 0 of 1 records: No space left on device; "
        "the log is 1 frames short", drop_last_record), 2, {"dump logs"}, None),
    ("host-log-disk-full", said_in_log(
        "capture: dump_log_7: write failed after 0 of 1 records: No space left on device",
        in_host(drop_last_record)), 2, {"host logs"}, None),
]


@pytest.mark.parametrize("damage, status, checks, message", [d[1:] for d in DAMAGE],
                         ids=[d[0] for d in DAMAGE])
def test_judge_damaged_run(good_run, tmp_path, damage, status, checks, message):
    run = copy_run(good_run, tmp_path / "copy")
    damage(run)
    done = run_rig("judge", run, timeout=300)
    assert done.returncode == status, done.stdout + done.stderr
    if message is None:
        assert failed(json.loads((run / "verdict.json").read_text())) == checks, done.stdout
        assert ("not judged: the run's own files were not all written" in done.stdout) == \
            (status == 2), done.stdout
    else:
        assert done.stderr.startswith("rig: " + message.format(run=run)), done.stderr
        assert done.stderr.count("\n") == 1


def test_full_dump_directory_is_not_judged(tmp_path):
    """A full disk under --out is the host's fault: the run is not judged,
    with the writes that failed as the reason."""
    out = tmp_path / "small"
    out.mkdir()
    # Room for the rig's reserves and 64 KiB more: one flush of the stand-in's
    # 64 KiB dump buffer fills it. One flow sends every frame to queue 7's
    # log, and three seconds fill that buffer more than once even on two
    # busy CPUs (2000 frames/s seen).
    size = sum(n for _, n in ROOMS) + (64 << 10)
    mount = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "rig-test", str(out)],
                           capture_output=True, text=True)
    if mount.returncode != 0:
        pytest.skip(f"a small tmpfs cannot be mounted here: {mount.stderr.strip()}")
    try:
        done, doc = rig_run(out, "--flows", "1", seconds=3)
        assert "dump_log_7: write failed" in (out / "rxfan.log").read_text(), done.stdout
        assert done.returncode == 2, done.stdout + done.stderr
        # Both writers of logs fill the same disk; what rxfan's cut log
        # leaves of queue 7's flows and records decides the rest.
        assert {"dump logs", "host logs"} <= failed(doc) <= \
            {"dump logs", "host logs", "routing", "completeness"}, done.stdout
        assert {c["result"] for c in doc["checks"] if c["result"] != "pass"} == {"error"}
        assert "not judged: the run's own files were not all written (" in done.stdout
    finally:
        subprocess.run(["umount", str(out)], check=True)


def processes_naming(text):
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


def alive(pid):
    """A process that has not ended (a zombie has, whoever is to reap it)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rpartition(")")[2].split()[0] not in ("Z", "X")
    except FileNotFoundError:
        return False


def rig_in_traffic(out):
    """The rig running rxfan, once rxfan has drawn two screens after its
    "populate_pkts" line: a period after its start-up, when the rig counts
    the run's seconds."""
    rig = subprocess.Popen([RIG, "run", "--seconds", "120", "--out", str(out)],
                           env=rig_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + STARTUP_S
    while time.monotonic() < deadline and rig.poll() is None:
        screens = out / "rxfan.out"
        # Two screens drawn after the line the rig counts the traffic from:
        # a period at least for the rig, polling, to have seen that line.
        after = screens.read_bytes().partition(b"populate_pkts\n")[2] if screens.exists() else b""
        if after.count(b"Port statistics =") >= 2:
            break
        time.sleep(0.1)
    return rig


@pytest.mark.parametrize("sig", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL],
                         ids=lambda s: s.name)
def test_signal_stops_rxfan(tmp_path, sig):
    out = tmp_path / "run"
    report = str(out / "report.json")
    rig = rig_in_traffic(out)
    try:
        rxfan = processes_naming(report)
        assert len(rxfan) == 1, rxfan
        assert run_leftovers(out), "no reserve files or runtime directory while rxfan runs"
        rig.send_signal(sig)
        if sig == signal.SIGKILL:
            # No handler of the rig's runs: the kernel and the rig's
            # watcher stop rxfan and remove the run's files.
            rig.wait(10)
            time.sleep(1)
        stdout, stderr = rig.communicate(timeout=90)
    finally:
        if rig.poll() is None:
            rig.kill()
            rig.wait()
    if sig == signal.SIGKILL:
        assert (rig.returncode, stderr) == (-signal.SIGKILL, ""), stderr
    else:
        assert rig.returncode == 2
        assert stderr.startswith(f"rig: stopped by {sig.name} during rxfan's traffic; "
                                 "rxfan stopped (exit status 0)"), stderr
    assert processes_naming(report) == [] and not alive(rxfan[0])
    assert run_leftovers(out) == []
    assert not (out / "verdict.json").exists()
