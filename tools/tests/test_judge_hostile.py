"""rig judge on run directories made to harm it: names it writes that are
links or not regular files, files it reads that are FIFOs, devices or too
large, and damaged reports. Each is refused with one line and exit status
2, before anything is written, and no file outside the directory changes;
the names the rig no longer writes through (its old temporary names) are
left alone and the run is judged."""

import json
import os
import shutil

import pytest

from rigtest import checking_fields, report_json, run_rig

GOOD_RECORD = b"c0a80000c0a8000103e80050\n"
REVERSE_RECORD = b"c0a80001c0a80000005003e8\n"   # the test flow the other way
NOT_JUDGED = "the run is not judged"
REPLACES = "the rig replaces only regular files: " + NOT_JUDGED


def good_run(run):
    """A run from a correct card as rig judge takes it: the test flow's five
    frames on queue 7, both ways, the other logs empty, no card lines (a
    real card)."""
    run.mkdir()
    (run / "report.json").write_text(report_json())
    for q in range(16):
        records = (GOOD_RECORD + REVERSE_RECORD) * 2 + GOOD_RECORD
        (run / f"dump_log_{q}").write_bytes(records if q == 7 else b"")


def checking(then=None):
    """The good run as rxfan --verify --capture leaves it, its own logs in
    run/host (the card's beside them), then changed by then(run, outside)."""
    def make(run, outside):
        (run / "report.json").write_text(report_json(**checking_fields()))
        (run / "host").mkdir()
        for q in range(16):
            (run / "host" / f"dump_log_{q}").write_bytes((run / f"dump_log_{q}").read_bytes())
        if then is not None:
            then(run, outside)
    return make


def host_elsewhere(run, outside):
    os.rename(run / "host", outside / "host")
    os.symlink(outside / "host", run / "host")


def link_to_theirs(name):
    return lambda run, outside: os.symlink(outside / "theirs", run / name)


def replace(name, make):
    """name in the run made anew by make(path, outside)."""
    def put(run, outside):
        if os.path.lexists(run / name):
            os.unlink(run / name)
        make(run / name, outside)
    return put


def fifo(name):
    return replace(name, lambda path, _outside: os.mkfifo(path))


def sparse(size):
    """A file of size bytes that takes no room on the disk."""
    def make(path, _outside):
        with open(path, "wb") as f:
            f.truncate(size)
    return make


def report_text(text):
    return lambda run, _outside: (run / "report.json").write_text(text)


def report_with(old, new):
    text = report_json()
    assert old in text
    return report_text(text.replace(old, new, 1))


def report_elsewhere(path, outside):
    (outside / "report.json").write_text(report_json())
    os.symlink(outside / "report.json", path)


def dir_at(path, _outside):
    os.mkdir(path)


LINE_SIDE = ("cardsim: line side: 900 frames injected; 885 of them by the last read of the "
             "c2h error counter, 884 by the last read of the c2h packet counter\n")

# What is done to a good run directory, the exit status of rig judge on it,
# and the one line it refuses the directory with ({run} and {outside} are
# the directories); None: the run is judged.
HOSTILE = [
    # Names the judge writes.
    ("rsscheck.out-link", link_to_theirs("rsscheck.out"), 2,
     "{run}/rsscheck.out is a symbolic link to a regular file ({outside}/theirs); " + REPLACES),
    ("verdict.json-link", link_to_theirs("verdict.json"), 2,
     "{run}/verdict.json is a symbolic link to a regular file ({outside}/theirs); " + REPLACES),
    ("junit.xml-link", link_to_theirs("junit.xml"), 2,
     "{run}/junit.xml is a symbolic link to a regular file ({outside}/theirs); " + REPLACES),
    ("queues.png-link", link_to_theirs("queues.png"), 2,
     "{run}/queues.png is a symbolic link to a regular file ({outside}/theirs); " + REPLACES),
    ("verdict.json-fifo", fifo("verdict.json"), 2, "{run}/verdict.json is a FIFO; " + REPLACES),
    ("queues.png-directory", replace("queues.png", dir_at), 2,
     "{run}/queues.png is a directory; " + REPLACES),
    # The temporary names of earlier rigs: never written through now.
    ("old-temporary-names", lambda run, outside: [
        os.symlink(outside / "theirs", run / n) for n in ("verdict.json.tmp", "junit.xml.tmp",
                                                          "queues.png.tmp.png")], 0, None),
    # Files the judge reads.
    ("report.json-fifo", fifo("report.json"), 2, "{run}/report.json is a FIFO: " + NOT_JUDGED),
    ("report.json-directory", replace("report.json", dir_at), 2,
     "{run}/report.json is a directory: " + NOT_JUDGED),
    ("rxfan.log-fifo", fifo("rxfan.log"), 2, "{run}/rxfan.log is a FIFO: " + NOT_JUDGED),
    ("rxfan.out-fifo", fifo("rxfan.out"), 2, "{run}/rxfan.out is a FIFO: " + NOT_JUDGED),
    ("dump_log_5-fifo", fifo("dump_log_5"), 2, "{run}/dump_log_5 is a FIFO: " + NOT_JUDGED),
    ("dump_log_5-dev-zero", replace("dump_log_5", lambda p, _: os.symlink("/dev/zero", p)), 2,
     "{run}/dump_log_5 is a symbolic link to a character device (/dev/zero): " + NOT_JUDGED),
    ("report.json-too-large", replace("report.json", sparse((4 << 20) + 1)), 2,
     "{run}/report.json is 4194305 bytes, above the rig's bound of 4194304 bytes for it: " +
     NOT_JUDGED),
    ("rxfan.log-too-large", replace("rxfan.log", sparse((64 << 20) + 1)), 2,
     "{run}/rxfan.log is 67108865 bytes, above the rig's bound of 67108864 bytes for it: " +
     NOT_JUDGED),
    # Reads follow links, as rsscheck's do: a report linked in is read.
    ("report.json-linked-in", replace("report.json", report_elsewhere), 0, None),
    # Damaged reports.
    ("report-nested-200000-deep", report_text("[" * 200000 + "]" * 200000), 2,
     "{run}/report.json: arrays and objects nest more than 5 deep, deeper than any field of "
     "rxfan's report"),
    ("report-sent-twice", report_with('"sent": 5', '"sent": 0, "sent": 5'), 2,
     '{run}/report.json: the key "sent" appears twice in one object'),
    ("report-card-twice", report_with('"card": {', '"card": {"h2c_packet": 0}, "card": {'), 2,
     '{run}/report.json: the key "card" appears twice in one object'),
    ("report-seconds-nan", report_with('"seconds": 1.0', '"seconds": NaN'), 2,
     "{run}/report.json: NaN is not a number"),
    ("report-rxfan_report-true", report_with('"rxfan_report": 1', '"rxfan_report": true'), 2,
     "{run}/report.json: rxfan_report is true, not 1"),
    ("report-every-flow-on-queue-0", report_with('"queue": 7', '"queue": 0'), 2,
     "{run}/report.json: flows[0].queue is 0, but its tuple selects queue 7 under the "
     "report's key and hash length 96"),
    ("report-dropped-huge", report_with('"dropped": 0', f'"dropped": {1 << 70}'), 2,
     f"{{run}}/report.json: software.dropped is {1 << 70}, above a 64-bit count"),
    ("line-side-that-cannot-be", lambda run, _: (run / "rxfan.log").write_text(LINE_SIDE), 2,
     "{run}/rxfan.log: the card's line-side line cannot be: 885 frames by the c2h error "
     "read, 884 by the later c2h packet read, 900 injected; " + NOT_JUDGED),
    # A run of rxfan --verify --capture: its logs in run/host.
    ("checking-run", checking(), 0, None),
    ("rsscheck-card.out-link", checking(link_to_theirs("rsscheck-card.out")), 2,
     "{run}/rsscheck-card.out is a symbolic link to a regular file ({outside}/theirs); " +
     REPLACES),
    ("host-fifo", checking(lambda run, _: (shutil.rmtree(run / "host"),
                                           os.mkfifo(run / "host"))), 2,
     "{run}/host is a FIFO, not a directory of rxfan's logs: " + NOT_JUDGED),
    ("host-dump_log_5-fifo", checking(fifo("host/dump_log_5")), 2,
     "{run}/host/dump_log_5 is a FIFO: " + NOT_JUDGED),
    ("host-linked-in", checking(host_elsewhere), 0, None),
]


def snapshot(directory):
    """Every file under directory, by name: its contents and times."""
    seen = {}
    for top, _, names in os.walk(directory):
        for name in names:
            path = os.path.join(top, name)
            st = os.lstat(path)
            with open(path, "rb") as f:
                seen[path] = (f.read(), st.st_mtime_ns, st.st_size)
    return seen


@pytest.mark.parametrize("damage, status, line", [h[1:] for h in HOSTILE],
                         ids=[h[0] for h in HOSTILE])
def test_judge_hostile_directory(tmp_path, damage, status, line):
    run, outside = tmp_path / "run", tmp_path / "outside"
    outside.mkdir()
    (outside / "theirs").write_text("someone else's file\n")
    good_run(run)
    damage(run, outside)
    before_outside, before_run = snapshot(outside), sorted(os.listdir(run))
    done = run_rig("judge", run, timeout=60)
    assert done.returncode == status, done.stdout + done.stderr
    if line is None:
        assert json.loads((run / "verdict.json").read_text())["result"] == "pass"
    else:
        assert done.stderr == "rig: " + line.format(run=run, outside=outside) + "\n"
        assert done.stdout == ""
        assert sorted(os.listdir(run)) == before_run, "the refused run was written to"
    assert snapshot(outside) == before_outside
