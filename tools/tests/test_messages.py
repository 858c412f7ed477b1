"""The run's own messages as lines of the checks they bear on, in the
verdict, verdict.json and junit.xml: an RTL engine that broke its
handshake, a driver's error, logs that lost frames, a drain that did not
settle; and the diagnosis of a wrong hash beside the checks it fails."""

import xml.etree.ElementTree as ET

from riglib.messages import log_messages
from test_judge_checking import STAND_IN, judged, run_dir, wrong_hash

ENGINE = ("cardsim: rtl engine bit_drop (bit_drop.sv): gave no result for a tuple taken "
          "at cycle 1091; 12 frames of the host went into it from that burst on and were "
          "neither delivered nor counted")
# The engine's own end, as the harness words it: Verilator's line for a
# design that does not settle, a $fatal with its text.
ENDS = [("cardsim: RSS engine module loop from /x/loop.sv stopped in Verilator: loop.sv:1: "
         "Settle region did not converge. (after 0 results of the call, at cycle 1); 40 frames "
         "of the host went into it from that burst on and were neither delivered nor counted"),
        ("cardsim: RSS engine module f from /x/f.sv ran $fatal at /x/f.sv:9 (\"Assertion "
         "failed in rss.rss_engine_shell.engine: bad key\") (after 2 results of the call, at "
         "cycle 30); 5 frames of the line side went into it from that burst on and were "
         "neither delivered nor counted")]
DRIVER = "net_qdma: queue 3: c2h descriptor error 0x4, ring stopped"
CAPTURE = "capture: dump_log_7: 3 frames not captured: no free block"
DUMP = ("cardsim: dump_log_2: write failed after 10 of 12 records: No space left on device; "
        "the log is 2 frames short")

# A line of rxfan.log, and the check and message it gives (None: none).
LINES = [
    (ENGINE, ("card-to-host", "RTL engine: " + ENGINE[len("cardsim: "):])),
    *[(end, ("card-to-host", "RTL engine: " + end[len("cardsim: "):])) for end in ENDS],
    (DRIVER, ("card-to-host", "driver: " + DRIVER)),
    (CAPTURE, ("host logs", "rxfan: " + CAPTURE[len("capture: "):])),
    (DUMP, ("dump logs", "card: " + DUMP[len("cardsim: "):])),
    ("cardsim: dump_log_0: 18310 frames past CARDSIM_DUMP_MAX=20 not written", None),
    ("RXFAN: entering main loop on lcore 1", None),
    ("EAL: Error reading from file descriptor 23: Input/output error", None),
    # A control character does not reach the terminal.
    ("net_qdma: queue 3 failed \x1b[2J\x07", ("card-to-host",
                                             "driver: net_qdma: queue 3 failed \\x1b[2J\\x07")),
]


def test_log_messages():
    for line, want in LINES:
        assert log_messages(f"EAL: start\n{line}\n") == ([want] if want else []), line


def test_messages_in_the_verdict_and_its_files(tmp_path):
    log = "\n".join([STAND_IN.rstrip("\n"), ENGINE, DRIVER, CAPTURE]) + "\n"
    run = run_dir(tmp_path, log=log, drain={"seconds": 1.0, "settled": False})
    done, doc, by_name = judged(run)
    settle = ("rxfan: the drain did not settle within 1 s: the host may not have received "
              "every frame the card delivered")
    assert by_name["card-to-host"]["messages"] == [
        "RTL engine: " + ENGINE[len("cardsim: "):], "driver: " + DRIVER, settle]
    assert by_name["host logs"]["messages"] == ["rxfan: " + CAPTURE[len("capture: "):]]
    assert "messages" not in by_name["routing"]
    lines = done.stdout.splitlines()
    at = next(i for i, s in enumerate(lines) if s.startswith("card-to-host:"))
    assert [s.strip() for s in lines[at + 1:at + 4]] == by_name["card-to-host"]["messages"]
    cases = {c.get("name"): c for c in ET.parse(run / "junit.xml").iter("testcase")}
    said = ET.tostring(cases["card-to-host"], encoding="unicode")
    assert "gave no result for a tuple taken at cycle 1091" in said and "ring stopped" in said


def test_diagnosis_in_the_verdict_and_its_files(tmp_path):
    fields = wrong_hash()
    # The test flow's own hash, and the card's with its top bit turned over.
    fields["verify"]["first_failures"][7].update(hash="8b678b67", reverse_hash="8b678b67",
                                                 reported_hash="0b678b67")
    run = run_dir(tmp_path, card=None, log=None, **fields)
    done, doc, by_name = judged(run)
    said = ("consistent with bit 31 of the reported hash turned over after hashing (the "
            "queue is the hash's own)")
    assert doc["diagnosis"]["text"] == said
    assert (doc["diagnosis"]["frames"], doc["diagnosis"]["queues"]) == (1, [7])
    # Under the checks' lines, its words where theirs start.
    last = done.stdout.splitlines()
    assert last[-2] == "diagnosis:" + " " * (last[-1].index("FAIL") - 10 + 6) + said
    failure = next(c for c in ET.parse(run / "junit.xml").iter("testcase")
                   if c.get("name") == "per frame").find("failure")
    assert failure.text.endswith(f"diagnosis: {said}")


def test_no_diagnosis_nor_messages_in_a_passing_run(tmp_path):
    done, doc, by_name = judged(run_dir(tmp_path))
    assert done.returncode == 0 and "diagnosis" not in doc
    assert not any("messages" in c for c in doc["checks"])
    assert "diagnosis" not in done.stdout
