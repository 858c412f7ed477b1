"""rig run --rtl and rig suite --rtl: the engine's file refused before any
build when it is not a regular file, its build tree keyed by path, module
and content, a run not judged when the card did not classify with the RTL
engine asked for, a module that does not meet the port contract failing
the build with Verilator's message and the contract's line; then, with a
stand-in that runs the Verilated engine, a correct design passing and each
faulty fixture failing the suite."""

import json
import os
import re

import pytest

from riglib import RigError
from riglib.build import build_dir, rtl_build_dir
from riglib.launch import check_engine
from rigtest import ATTACH, TOP, run_rig
from test_runs import failed, run_leftovers
from suite_tables import FAULTY_DESIGNS, MISROUTED, NAMES
from test_suite import rig_suite

RTL = os.path.join(TOP, "platform", "rtl")
FIXTURES = os.path.join(RTL, "fixtures")
TEST_ENGINES = os.path.join(FIXTURES, "test_engines.sv")


def write_module(p):
    p = p.with_name("9.sv")
    p.write_text("module m; endmodule\n")
    return p


# What stands at the engine's name (make returns the name given, if not
# that one), and the rig's one line.
@pytest.mark.parametrize("make, why", [
    (lambda p: None, "rig: --rtl {p}: No such file or directory\n"),
    (lambda p: p.mkdir(), "rig: --rtl {p} is a directory, not a Verilog or SystemVerilog file\n"),
    (lambda p: os.mkfifo(p), "rig: --rtl {p} is a FIFO, not a Verilog or SystemVerilog file\n"),
    (lambda p: p.symlink_to("/dev/zero"),
     "rig: --rtl {p} is a symbolic link to a character device (/dev/zero), not a Verilog or "
     "SystemVerilog file\n"),
    (write_module, "rig: --rtl {p}: its base name '9' is not a module name; name the top "
                   "module with --rtl-top\n"),
], ids=["missing", "directory", "fifo", "link-to-device", "base-name"])
@pytest.mark.parametrize("command", ["run", "suite"])
def test_rtl_file_refused(tmp_path, command, make, why):
    engine = make(tmp_path / "engine.sv") or tmp_path / "engine.sv"
    done = run_rig(command, "--rtl", engine, "--out", tmp_path / "out", timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (2, "", why.format(p=engine))
    assert not (tmp_path / "out").exists()


def test_rtl_build_dir_is_the_engines_own():
    a = rtl_build_dir(TOP, "/x/e.sv", "e", b"module e; endmodule\n")
    assert os.path.dirname(a) == os.path.join(build_dir(TOP), "rtl-engines")
    assert re.fullmatch(r"e-[0-9a-f]{16}", os.path.basename(a))
    assert a == rtl_build_dir(TOP, "/x/e.sv", "e", b"module e; endmodule\n")
    others = {rtl_build_dir(TOP, "/y/e.sv", "e", b"module e; endmodule\n"),
              rtl_build_dir(TOP, "/x/e.sv", "f", b"module e; endmodule\n"),
              rtl_build_dir(TOP, "/x/e.sv", "e", b"module e; endmodule \n")}
    assert a not in others and len(others) == 3


NOT_JUDGED = ("the card stand-in classifies with its {} engine, not its rtl engine as asked "
              "(CARDSIM_ENGINE=rtl): the run is not judged")


# The engine asked for, the card's attach line (None: no rxfan.log), and
# the refusal, if any.
@pytest.mark.parametrize("asked, log, why", [
    ("rtl", ATTACH.replace("drop:7\n", "drop:7, sink 0, engine rtl\n"), None),
    ("rtl", ATTACH.replace("drop:7\n", "drop:7, sink 0, latency 5 us, engine rtl\n"), None),
    (None, ATTACH, None),
    ("rtl", ATTACH.replace("drop:7\n", "drop:7, sink 0\n"), NOT_JUDGED.format("model")),
    ("rtl", None, NOT_JUDGED.format("(not stated)")),
])
def test_check_engine(tmp_path, asked, log, why):
    if log is not None:
        (tmp_path / "rxfan.log").write_text("EAL: start\n" + log)
    if why is None:
        check_engine(tmp_path, asked)
    else:
        with pytest.raises(RigError, match=f"^{re.escape(why)}$"):
            check_engine(tmp_path, asked)


# Modules that do not meet the port contract, or are no module at all: the
# build fails with Verilator's message and the contract check's own line,
# the rig's last, and nothing runs.
@pytest.mark.parametrize("file, top, verilator, line", [
    ("wrong_ports.sv", "narrow_key", "%Warning-WIDTH",
     "does not meet the RSS engine port contract (inputs clk, rst, key[127:0]"),
    ("wrong_ports.sv", "missing_in_ready", "%Error-PINNOTFOUND: ",
     "does not meet the RSS engine port contract"),
    ("syntax_error.sv", None, "%Error", "on its own, before its ports are checked"),
])
def test_module_refused_by_the_build(tmp_path, file, top, verilator, line):
    top_args = ["--rtl-top", top] if top else []
    done = run_rig("run", "--rtl", os.path.join(FIXTURES, file), *top_args,
                   "--out", tmp_path / "run", timeout=300)
    assert done.returncode == 2, done.stdout + done.stderr
    assert verilator in done.stderr, done.stderr
    last = done.stderr.splitlines()[-1]
    assert last.startswith("rig: RSS engine RTL: ") and line in last, last
    assert last.endswith("rig-build.log"), last
    assert not (tmp_path / "run").exists()


def rtl_engine_in_the_stand_in():
    """Whether this checkout's stand-in can classify with the Verilated
    engine: its settings know CARDSIM_ENGINE."""
    with open(os.path.join(TOP, "platform", "src", "settings.cpp")) as f:
        return "CARDSIM_ENGINE" in f.read()


needs_rtl_engine = pytest.mark.skipif(
    not rtl_engine_in_the_stand_in(),
    reason="the card stand-in has no CARDSIM_ENGINE=rtl yet: it cannot classify with the "
           "Verilated engine that --rtl builds")


@pytest.mark.card_run
@needs_rtl_engine
def test_correct_design_passes(tmp_path):
    out = tmp_path / "run"
    done = run_rig("run", "--seconds", "1", "--rtl", TEST_ENGINES, "--rtl-top",
                   "pipelined_engine", "--out", out, timeout=1500)
    assert done.returncode == 0, done.stdout + done.stderr
    assert failed(json.loads((out / "verdict.json").read_text())) == set()
    assert "CARDSIM_ENGINE=rtl " in (out / "rxfan.command").read_text()
    assert "/rtl-engines/pipelined_engine-" in (out / "rxfan.command").read_text()
    assert ", engine rtl" in (out / "rxfan.log").read_text()
    assert run_leftovers(out) == []


@pytest.mark.card_run
@pytest.mark.suite
@needs_rtl_engine
@pytest.mark.parametrize("top, also", FAULTY_DESIGNS, ids=[d[0] for d in FAULTY_DESIGNS])
def test_suite_fails_faulty_design(tmp_path, top, also):
    out = tmp_path / "suite"
    done = rig_suite(out, "--rtl", TEST_ENGINES, "--rtl-top", top)
    assert done.returncode == 1, done.stdout + done.stderr
    doc = json.loads((out / "suite.json").read_text())
    seen = {c["name"]: {k["name"] for k in c["checks"] if k["result"] != "pass"}
            for c in doc["cases"]}
    assert seen == {n: MISROUTED | also.get(n, set()) for n in NAMES}, done.stdout
    assert doc["settings"]["rtl_top"] == top
    assert all(", engine rtl" in (out / n / "rxfan.log").read_text() for n in NAMES)
