"""rig throughput's search, its judgement of a trial and its outputs, on
trials made up from a table of cards: where the search goes, where it ends,
what it names as the limit and its exit status. The search on the card
stand-in itself is in test_throughput_runs.py."""

import json
import xml.etree.ElementTree as ET

import pytest

from riglib import throughput
from riglib.checks import Check
from riglib.throughput import Trial, judge_trial, pps_of, search
from riglib.verdict import Verdict
from rigtest import make_report, per_queue

LINE = pps_of(10)       # 848,033 frames a second


def card(passes_below=None, offers_up_to=None, frames="pass", error_at=None,
         host_behind=True):
    """A trial maker: the host offers at most offers_up_to, the card loses
    frames above passes_below (host_behind: whether the host was shown
    behind; False: the frames were lost uncounted), and its frames fail
    (frames) or the trial is not judged at error_at."""
    def run(number, rate):
        t = Trial(number, rate, f"/runs/trial-{number:02d}", sent=1000)
        t.offered_pps = min(rate, offers_up_to or rate)
        t.received, t.frames, t.result = 1000, frames, frames
        if error_at is not None and number == error_at:
            t.frames = t.result = "error"
        elif frames != "pass":
            t.why = "routing: rsscheck failed queues 3"
        elif passes_below is not None and t.offered_pps > passes_below:
            t.result, t.why, t.received, t.lost = "fail", "lost 10 of 1000 (1.000%)", 990, 10
            # Counted as c2h errors, but for a card that loses them unseen.
            t.c2h_error = 0 if host_behind is False else 10
            t.host_behind = host_behind
        return t
    return run


@pytest.mark.parametrize("make, trials, best, limit, status", [
    # The card passes at its line rate: one trial.
    (card(), 1, 848033, "the card's link", 0),
    # The host cannot send faster than 0.3 Mpps: judged at what it offered.
    (card(offers_up_to=300000), 8, 848033, "the host: its sender offered at most 0.300 Mpps",
     0),
    # Losses above 0.5 Mpps, with the receive lcores behind, or not.
    (card(passes_below=500000), 8, 496894, "the host: its receive lcores were behind", 0),
    (card(passes_below=500000, host_behind=False), 8, 496894,
     "the card's losses (trial 6 at 0.504 Mpps: lost 10 of 1000 (1.000%), 10 not counted)", 0),
    (card(passes_below=500000, host_behind=None), 8, 496894,
     "the host or the card, which cannot be told", 0),
    # Nothing passes, down to the resolution: the card fails when its
    # losses were the card's; the host's make no measurement.
    (card(passes_below=0, host_behind=False), 8, None, "the card's losses", 1),
    (card(passes_below=0), 8, None, "the host: its receive lcores were behind", 2),
    # Misrouted frames end the search at once, whatever the rate.
    (card(frames="fail"), 1, None, "the card's frames (trial 1 at 0.848 Mpps: routing", 1),
    # A trial not judged ends it too.
    (card(passes_below=500000, error_at=3), 3, 424016, None, 2),
])
def test_search(make, trials, best, limit, status):
    found, got = search(LINE, 1, make)
    assert len(found) == trials, [t.asked_pps for t in found]
    assert [t.number for t in found] == list(range(1, trials + 1))
    assert found[0].asked_pps == round(LINE)
    assert (got.asked_pps if got else None) == best
    assert len(found) <= throughput.most_trials(1) == 11
    if limit is not None:
        assert throughput.limit(found, got, LINE).startswith(limit)
    assert throughput.status_of(found, got, throughput.limit(found, got, LINE)) == status


def test_resolution_sets_the_trials():
    coarse, _ = search(LINE, 10, card(passes_below=500000))
    fine, _ = search(LINE, 0.1, card(passes_below=500000))
    assert (len(coarse), len(fine)) == (5, 11)


def verdict(routing="pass", per_frame="pass"):
    checks = [Check("routing", routing, "rsscheck ..."), Check("per frame", per_frame, "..."),
              Check("completeness", "fail", "c2h error ... above the budget of 5%")]
    return Verdict(checks, [], "fail", 1)


# A trial's judgement: its report (sent, received, the rate offered) and
# its frame checks; the result and why.
@pytest.mark.parametrize("sent, received, offered, frames, loss, result, why", [
    (1000, 1000, 500000, verdict(), 0, "pass", ""),
    (1000, 999, 500000, verdict(), 0, "fail", "lost 1 of 1000 (0.100%)"),
    (1000, 999, 500000, verdict(), 0.1, "pass", ""),              # --loss 0.1
    # Judged at the rate offered, which the line says when it falls short.
    (1000, 1000, 474000, verdict(), 0, "pass", "offered 0.474 of the 0.500 Mpps asked"),
    (1000, 999, 474000, verdict(), 0, "fail",
     "lost 1 of 1000 (0.100%); offered 0.474 of the 0.500 Mpps asked"),
    (1000, 1000, 476000, verdict(), 0, "pass", ""),               # 95.2% of it
    (1000, 1000, 500000, verdict(routing="fail"), 0, "fail", "routing: rsscheck ..."),
    (1000, 1000, 500000, verdict(per_frame="error"), 0, "error", "per frame: ..."),
    (0, 0, 0, verdict(), 0, "fail", "the host could send no frame"),
])
def test_judge_trial(sent, received, offered, frames, loss, result, why):
    r = make_report(sent=sent, received=per_queue(q7=received),
                    rate={"asked_pps": 500000, "offered_pps": offered})
    t = judge_trial(Trial(1, 500000, "/t"), frames, r, [], 1024, loss)
    assert (t.result, t.why) == (result, why)
    assert t.lost == sent - received


def test_outputs(tmp_path):
    found, best = search(LINE, 1, card(passes_below=500000))
    status = throughput.finish(str(tmp_path), found, best, LINE, 10)
    assert status == 0
    doc = json.loads((tmp_path / "throughput.json").read_text())
    assert (doc["throughput_pps"], doc["limited_by"][:8], len(doc["trials"])) == \
        (496894, "the host", 8)
    assert doc["summary"] == ("throughput: 0.497 Mpps (5.86 Gb/s), 58.6% of the 10 Gb/s line "
                              "rate; limited by " + doc["limited_by"])
    suite = ET.parse(tmp_path / "junit.xml").getroot().find("testsuite")
    # The failing trials above the throughput are the search's, no failure.
    assert (suite.get("tests"), suite.get("failures"), suite.get("errors")) == ("9", "0", "0")
    assert (tmp_path / "throughput.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_stand_in_link():
    assert throughput.stand_in_gbps({}) == 100
    assert throughput.stand_in_gbps({"CARDSIM_GBPS": "10"}) == 10
    for bad in ("0", "1001", "010", "x", ""):
        with pytest.raises(throughput.RigError, match="is not a link speed of 1 to 1000 Gb/s"):
            throughput.stand_in_gbps({"CARDSIM_GBPS": bad})
    assert round(pps_of(100)) == 8480326
