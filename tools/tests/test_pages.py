"""The run's and the suite's pages in headless Chromium: a passing run's
page and a failing suite's at a desktop's and a phone's width (the
screenshots stay in the test's directory), the verdict's rows and the
diagnosis in the DOM the browser built, no request leaving a page, and a
hostile string in the run's files shown as text."""

import argparse
import os
import shutil
from html.parser import HTMLParser

import pytest

from browser import dom, needs_chromium, page_requests, screenshot
from riglib.checks import Check
from riglib.diagnosis import Diagnosis
from riglib.suite import CASES, CaseResult
from riglib.suiteout import write_suite_outputs
from test_judge_checking import STAND_IN, judged, run_dir, wrong_hash

pytestmark = [pytest.mark.browser, needs_chromium]

SIZES = {"desktop": (1280, 800), "phone": (390, 844)}
HOSTILE = "<script>document.title='owned'</script><img src=x onerror=alert(1)>"
ENGINE_LINE = (f"cardsim: rtl engine {HOSTILE}: gave no result for a tuple taken at cycle "
               "1091; 3 frames of the host went into it from that burst on and were neither "
               "delivered nor counted")
CHECK_NAMES = ["routing", "per frame", "completeness", "only sent", "delivery", "host-to-card",
               "card-to-host", "host logs", "dump logs"]


class Tree(HTMLParser):
    """What the tests look at in a serialised DOM: the elements by tag
    with their attributes, the rows of each data-table, and the text of
    each data-section."""

    def __init__(self, markup):
        super().__init__(convert_charrefs=True)
        self.tags, self.tables, self.sections, self.text = {}, {}, {}, []
        self._table = self._row = self._section = None
        self.feed(markup)

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        self.tags.setdefault(tag, []).append(a)
        if tag == "table" and "data-table" in a:
            self._table = self.tables.setdefault(a["data-table"], [])
        elif tag == "tr" and self._table is not None:
            self._row = []
            self._table.append(self._row)
        elif tag in ("td", "th") and self._row is not None:
            self._row.append("")
        if "data-section" in a:
            self._section = a["data-section"]
            self.sections[self._section] = ""

    def handle_endtag(self, tag):
        if tag == "table":
            self._table = self._row = None
        elif tag in ("p", "pre"):
            self._section = None

    def handle_data(self, data):
        self.text.append(data)
        if self._row:
            self._row[-1] += data
        if self._section:
            self.sections[self._section] += data


def shots(page, where):
    for name, (w, h) in SIZES.items():
        screenshot(page, where / f"{page.stem}-{name}.png", w, h)


def rows_of(tree, name):
    return [r for r in tree.tables[name] if r and not all(c == "" for c in r)][1:]


def test_passing_run_page(tmp_path):
    run = run_dir(tmp_path)
    done, doc, _ = judged(run)
    assert done.returncode == 0, done.stdout
    page = run / "report.html"
    shots(page, tmp_path)
    tree = Tree(dom(page))
    verdict = rows_of(tree, "verdict")
    assert [(r[0], r[1]) for r in verdict] == [(n, "pass") for n in CHECK_NAMES]
    assert [r[2] for r in verdict] == [c["summary"] for c in doc["checks"]]
    assert tree.sections["overall"] == "all 9 checks passed"
    assert "diagnosis" not in tree.sections
    # The picture is in the page itself.
    assert [i["src"][:22] for i in tree.tags["img"]] == ["data:image/png;base64,"]


def test_failing_run_page_has_the_diagnosis_and_first_frames(tmp_path):
    fields = wrong_hash()
    fields["verify"]["first_failures"][7].update(hash="8b678b67", reverse_hash="8b678b67",
                                                 reported_hash="0b678b67")
    run = run_dir(tmp_path, card=None, log=None, **fields)
    judged(run)
    tree = Tree(dom(run / "report.html"))
    assert ("per frame", "FAIL") in [(r[0], r[1]) for r in rows_of(tree, "verdict")]
    assert tree.sections["diagnosis"] == (
        "consistent with bit 31 of the reported hash turned over after hashing (the queue is "
        "the hash's own)")
    assert rows_of(tree, "first-failures") == [[
        "7", "rxfan", "wrong hash", "c0a80000 c0a80001 03e80050", "7 and 7", "8b678b67",
        "8b678b67", "0b678b67"]]


def failing_suite(top):
    """A suite's results where one case failed with a diagnosis and one
    could not be run."""
    def checks(**failing):
        return [Check(n, "fail" if n in failing else "pass", failing.get(n, "ok"),
                      {"wrong_queue": 40, "wrong_hash": 40, "corrupt": 0} if n == "per frame"
                      else {}, {3: "x"} if n in failing else {}) for n in CHECK_NAMES]
    said = "consistent with the key's words in reverse order"
    results = []
    for case in CASES:
        directory = str(top / case.name)
        if case.name == "four-word-key":
            results.append(CaseResult(case, directory, "fail", 1,
                                      checks(routing="rsscheck failed queues 3",
                                             **{"per frame": "40 wrong queue"}),
                                      "routing: rsscheck failed queues 3",
                                      diagnosis=Diagnosis(said, [said], 5, False, [3])))
        elif case.name == "1-flow":
            results.append(CaseResult(case, directory, "error", 2,
                                      reason="rxfan ended with exit status 1"))
        else:
            results.append(CaseResult(case, directory, "pass", 0, checks()))
    return results, said


def test_failing_suite_page(tmp_path):
    top = tmp_path / "suite"
    top.mkdir()
    results, said = failing_suite(top)
    args = argparse.Namespace(seconds=1, fault="key-order", rtl=None, rtl_top=None,
                              c2h_error_budget=5.0)
    write_suite_outputs(str(top), results, args, 2)
    page = top / "suite.html"
    shots(page, tmp_path)
    tree = Tree(dom(page))
    cases = {r[0]: r for r in rows_of(tree, "cases")}
    assert list(cases) == [c.name for c in CASES]
    assert cases["four-word-key"][1:4] == ["FAIL", "FAIL1 queue", "FAIL40 frames"]
    assert cases["1-flow"][1] == "NOT JUDGED" and set(cases["1-flow"][2:]) == {"-"}
    assert rows_of(tree, "diagnosis") == [["four-word-key", said]]
    assert ["1-flow", "run", "NOT JUDGED", "rxfan ended with exit status 1"] in \
        rows_of(tree, "failures")


def test_no_request_leaves_the_pages(tmp_path):
    # The browser's log shows a page's request: one that asks for an
    # image elsewhere is caught.
    control = tmp_path / "control.html"
    control.write_text('<!DOCTYPE html><img src="http://127.0.0.1:9/x.png">')
    assert page_requests(control, tmp_path / "control.json") == ["http://127.0.0.1:9/x.png"]
    run = run_dir(tmp_path, log=STAND_IN.rstrip("\n") + "\n" + ENGINE_LINE + "\n")
    judged(run)
    top = tmp_path / "suite"
    top.mkdir()
    write_suite_outputs(str(top), failing_suite(top)[0], argparse.Namespace(
        seconds=1, fault=None, rtl=None, rtl_top=None, c2h_error_budget=5.0), 1)
    for page in (run / "report.html", top / "suite.html"):
        assert page_requests(page, tmp_path / "net.json") == [], page


def test_hostile_strings_are_text(tmp_path):
    # In an engine's message in rxfan.log, in rxfan's command line and in
    # the run directory's own name.
    made = run_dir(tmp_path, log=STAND_IN.rstrip("\n") + "\n" + ENGINE_LINE + "\n")
    run = tmp_path / f"run{HOSTILE.replace('/', '_')}"
    shutil.move(made, run)
    (run / "rxfan.command").write_text(f"CARDSIM_FAULT=none rxfan --report '{HOSTILE}'\n")
    judged(run)
    markup = dom(run / "report.html")
    tree = Tree(markup)
    assert "script" not in tree.tags
    assert [i["src"][:5] for i in tree.tags["img"]] == ["data:"]
    assert markup.split("<title>")[1].split("</title>")[0].startswith("run&lt;script&gt;")
    shown = "".join(tree.text)
    assert "RTL engine: rtl engine " + HOSTILE + ": gave no result" in shown
    assert f"rxfan --report '{HOSTILE}'" in shown
    assert os.path.basename(run) in shown


def test_results_page_of_another_command(tmp_path):
    # The page builder takes any command's results: a measurement's table,
    # its picture and its facts.
    from riglib.page import results_page
    page = tmp_path / "throughput.html"
    page.write_text(results_page(
        "throughput", "pass", [("Rates", ["lcores", "Mpps"], [[2, 1.5], [HOSTILE, 3.25]],
                                "rates")],
        [("Pictures", str(tmp_path / "missing.png"))], [("host CPUs", 2)],
        said="the rate rises with the lcores"))
    tree = Tree(dom(page))
    assert rows_of(tree, "rates") == [["2", "1.5"], [HOSTILE, "3.25"]]
    assert tree.sections["overall"] == "the rate rises with the lcores"
    assert "script" not in tree.tags and "img" not in tree.tags
    assert "no missing.png" in "".join(tree.text)


def test_throughput_page(tmp_path):
    # rig throughput's own page: its trials with their verdicts, the
    # result line, the picture inline and nothing loaded; a trial's reason
    # from a run's files shown as text.
    from riglib import throughput
    from test_throughput import LINE, card
    found, best = throughput.search(LINE, 1, card(passes_below=500000))
    found[1].why = HOSTILE
    assert throughput.finish(str(tmp_path), found, best, LINE, 10) == 0
    page = tmp_path / "throughput.html"
    shots(page, tmp_path)
    markup = dom(page)
    tree = Tree(markup)
    rows = rows_of(tree, "trials")
    assert [r[0] for r in rows] == [str(t.number) for t in found]
    assert rows[0][7:9] == ["pass", "FAIL"] and rows[-1][8] == "pass"
    assert rows[1][9] == HOSTILE
    assert tree.sections["overall"].startswith("throughput: 0.497 Mpps (5.86 Gb/s)")
    assert "script" not in tree.tags
    assert [i["src"][:5] for i in tree.tags["img"]] == ["data:"]
    assert page_requests(page, tmp_path / "net.json") == []
