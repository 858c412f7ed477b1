"""The rig's own messages: a bad or empty option value, a missing build, an
--out that is a file, not empty or under a missing parent, a fault that the
run's flows cannot show, a run directory that cannot be judged and a card
other than the one asked for each get one clear line and exit status 2,
never a traceback. Also the pieces of a run's command: its fault,
CPUs and card settings, and the last screen it shows."""

import os
import re
import signal

import pytest

from riglib import RigError, ended
from riglib.asked import check_fault_shows, fault_of, traffic_of
from riglib.build import program
from riglib.cli import show_last_screen
from riglib.launch import check_fault
from riglib.lcores import cpu_list
from riglib.options import parser
from riglib.runner import _check_made, card_env, frames_argv, traffic_argv
from riglib.suite import CASES
from rigtest import ATTACH, build_tree, report_json, rig_env, run_rig, screen


@pytest.mark.parametrize("args, why", [
    (["run", "--seconds", "x"], "argument --seconds: 'x' is not a whole number"),
    (["run", "--seconds", ""], "argument --seconds: empty value"),
    (["run", "--seconds", "0"], "argument --seconds: 0 is out of range (1 to 86400)"),
    (["run", "--seconds"], "argument --seconds: expected one argument"),
    (["run", "--flows", "513"], "argument --flows: 513 is out of range (1 to 512)"),
    (["run", "--flows", "-1"], "argument --flows: '-1' is not a whole number"),
    # Digits alone, as rxfan takes --flows.
    (["run", "--flows", "010"], "argument --flows: '010' has a leading zero"),
    (["run", "--flows", " 5"], "argument --flows: ' 5' is not a whole number"),
    (["run", "--flows", "+5"], "argument --flows: '+5' is not a whole number"),
    (["run", "--fault", "flip:0010"], "argument --fault: fault flip: '0010' has a leading zero"),
    (["run", "--line-flows", "1.5"], "argument --line-flows: '1.5' is not a whole number"),
    (["run", "--seed", "18446744073709551616"], "argument --seed: 18446744073709551616 is out"),
    (["run", "--period", "86400"], "argument --period: 86400 is out of range"),
    (["run", "--misroute", "0"], "argument --misroute: 0 is out of range"),
    (["run", "--fault", "drop"], "argument --fault: fault drop needs an argument: drop:N"),
    (["run", "--fault", "stall:2"], "argument --fault: fault stall takes no argument"),
    (["run", "--fault", "dead-queue:16"], "fault dead-queue: 16 is out of range (0 to 15)"),
    (["run", "--fault", "melt"], "argument --fault: unknown fault 'melt'"),
    (["run", "--fault", ""], "argument --fault: unknown fault ''"),
    (["run", "--stall", "--fault", "dup:3"], "argument --fault: not allowed with argument --stall"),
    (["run", "--out", ""], "argument --out: empty value, expected a directory"),
    (["run", "--c2h-error-budget", "x"],
     "argument --c2h-error-budget: 'x' is not a percentage (digits, as 5 or 0.5)"),
    (["run", "--c2h-error-budget", "-1"], "argument --c2h-error-budget: '-1' is not a percentage"),
    (["run", "--c2h-error-budget", "5."], "argument --c2h-error-budget: '5.' is not a percentage"),
    (["run", "--c2h-error-budget", ""], "argument --c2h-error-budget: '' is not a percentage"),
    (["judge", "d", "--c2h-error-budget", "150.5"],
     "argument --c2h-error-budget: 150.5 is out of range (0 to 100)"),
    (["run", "--window", "x"], "argument --window: 'x' is not a whole number, or auto"),
    (["run", "--window", "1048577"], "argument --window: 1048577 is out of range (0 to 1048576)"),
    (["suite", "--window", "-1"], "argument --window: '-1' is not a whole number, or auto"),
    (["run", "--idle", "interrupt"], "argument --idle: 'interrupt' is not poll or sleep"),
    (["run", "--rate", "0"], "argument --rate: 0 is out of range (1 to 1000000000)"),
    # rxfan's own refusals of --frames and --sizes, before anything runs.
    (["run", "--frames", "ip"], "argument --frames: unknown shape 'ip' (one of: tcp, udp"),
    (["run", "--frames", ""], "argument --frames: '' has an empty shape"),
    (["run", "--frames", "tcp,"], "argument --frames: 'tcp,' has an empty shape"),
    (["suite", "--frames", "udp,udp"], "argument --frames: 'udp,udp' names a shape twice"),
    (["run", "--frames", "all,tcp"], "argument --frames: unknown shape 'all'"),
    (["run", "--sizes", "63"], "argument --sizes: size in '63': 63 is out of range (64 to 9000)"),
    (["suite", "--sizes", "64,9001"], "size in '64,9001': 9001 is out of range (64 to 9000)"),
    (["run", "--sizes", "64,,128"], "argument --sizes: size in '64,,128': empty value"),
    (["run", "--sizes", ",".join(["64"] * 17)], "has 17 sizes, at most 16"),
    (["throughput", "--frames", "all"], "unrecognized arguments: --frames"),
    (["throughput", "--resolution", "0"],
     "argument --resolution: 0 is out of range (above 0, up to 100)"),
    (["throughput", "--loss", "101"], "argument --loss: 101 is out of range (0 to 100)"),
    (["throughput", "--trial-seconds", "0"], "argument --trial-seconds: 0 is out of range"),
    (["throughput", "--window", "0"], "unrecognized arguments: --window"),
    (["run", "--colour"], "unrecognized arguments: --colour"),
    (["judge"], "the following arguments are required: DIR"),
    (["fly"], "invalid choice: 'fly'"),
    ([], "the following arguments are required"),
])
def test_bad_options(args, why):
    done = run_rig(*args, timeout=30)
    assert done.returncode == 2
    assert why in done.stderr and "Traceback" not in done.stderr, done.stderr
    assert done.stderr.count("\n") == 1 and done.stderr.endswith("--help)\n"), done.stderr


# The rig's traffic options, and what rxfan is given for them: every run
# names its idle mode and window, a paced one is open loop unless a window
# is given too.
@pytest.mark.parametrize("args, argv", [
    ([], ["--idle", "sleep", "--window", "auto"]),
    (["--window", "0"], ["--idle", "sleep", "--window", "0"]),
    (["--window", "64", "--idle", "poll"], ["--idle", "poll", "--window", "64"]),
    (["--rate", "1000"], ["--idle", "sleep", "--window", "0", "--rate", "1000"]),
    (["--rate", "1000", "--window", "auto"],
     ["--idle", "sleep", "--window", "auto", "--rate", "1000"]),
])
def test_traffic_options(args, argv):
    for command in ("run", "suite"):
        assert traffic_argv(traffic_of(parser().parse_args([command, *args]))) == argv


# --frames and --sizes reach rxfan as given, and stay off its command line
# when not given, so that a default run's command is as it was; a suite
# case's own frames stand over the command's.
@pytest.mark.parametrize("args, argv", [
    ([], []),
    (["--frames", "all"], ["--frames", "all"]),
    (["--sizes", "64,9000"], ["--sizes", "64,9000"]),
    (["--frames", "vlan,udp", "--sizes", "imix"], ["--frames", "vlan,udp", "--sizes", "imix"]),
])
def test_frame_options(args, argv):
    for command in ("run", "suite"):
        given = parser().parse_args([command, *args])
        assert frames_argv(given.frames, given.sizes) == argv
    mix = next(c for c in CASES if c.name == "frame-mix")
    assert (mix.frames, mix.sizes) == ("all", "imix")


def test_help_shows_the_usage():
    done = run_rig("run", "--help", timeout=30)
    assert done.returncode == 0 and done.stdout.startswith("usage: rig run "), done.stdout


# A dead queue that none of the run's flows select could not show: refused
# before anything is run, by the flows rxfan plans (rxfan --print-flows).
# The test flow's queue is 7, flow k's 7 + k.
@pytest.mark.parametrize("flows, fault, why", [
    (1, "dead-queue:3", "rxfan's flows select only queue 7"),
    (3, "dead-queue:6", "rxfan's flows select only queues 7, 8, 9"),
    (9, "dead-queue:0", "rxfan's flows select only queues 7, 8, 9, 10, 11, 12, 13, 14, 15"),
])
def test_fault_that_cannot_show(tmp_path, flows, fault, why):
    out = tmp_path / "run"
    done = run_rig("run", "--flows", flows, "--fault", fault, "--out", out, timeout=30)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == f"rig: --fault {fault} cannot show with --flows {flows}: {why}\n"
    assert not out.exists()


@pytest.mark.parametrize("flows, queue", [(1, 7), (3, 9), (10, 0), (16, 6)])
def test_fault_that_shows(flows, queue):
    rxfan = program(build_tree(), "app/rxfan")
    check_fault_shows(rxfan, f"dead-queue:{queue}", flows)
    check_fault_shows("/nonexistent/rxfan", "drop:3", 1)     # no plan needed


def test_missing_build(tmp_path):
    done = run_rig("run", "--seconds", "1", env=rig_env(RIG_BUILD_DIR=str(tmp_path / "none")))
    assert done.returncode == 2
    assert done.stderr == (f"rig: no rxfan at {tmp_path}/none/app/rxfan: {tmp_path}/none is "
                           "not a built tree (build it with tools/rig test, or point "
                           "RIG_BUILD_DIR at one)\n")


def test_bad_rig_no_build():
    done = run_rig("judge", ".", env=rig_env(RIG_NO_BUILD="yes"))
    assert (done.returncode, done.stderr) == (2, "rig: RIG_NO_BUILD='yes': expected 0 or 1\n")


@pytest.mark.parametrize("make, why", [
    (lambda p: p.write_text("mine"), "is not a directory; name a new or empty directory"),
    (lambda p: (p.mkdir(), (p / "notes").write_text("mine")),
     "exists and is not empty; name a new directory"),
])
def test_out_refused(tmp_path, make, why):
    out = tmp_path / "out"
    make(out)
    before = sorted(os.listdir(tmp_path))
    done = run_rig("run", "--seconds", "1", "--out", out)
    assert (done.returncode, done.stderr) == (2, f"rig: --out {out} {why}\n")
    assert sorted(os.listdir(tmp_path)) == before
    assert "mine" in ((out / "notes") if out.is_dir() else out).read_text()


def test_out_makes_only_its_last_part(tmp_path):
    out = tmp_path / "new" / "run"
    done = run_rig("run", "--seconds", "1", "--out", out)
    assert (done.returncode, done.stderr) == (
        2, f"rig: --out {out}: its parent {tmp_path}/new is not a directory; the rig makes "
           "only the run's directory itself\n")
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("files, why", [
    (None, "{dir} is not a run directory (no such directory)"),
    ({}, "no report: {dir}/report.json does not exist"),
    ({"report.json": report_json()[:30]}, "{dir}/report.json is not JSON"),
    ({"report.json": report_json(card__c2h_error=-3)},
     "{dir}/report.json: card.c2h_error is -3, not a whole number"),
])
def test_judge_refuses(tmp_path, files, why):
    run = tmp_path / "run"
    if files is not None:
        run.mkdir()
        for name, text in files.items():
            (run / name).write_text(text)
    done = run_rig("judge", run, timeout=60)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr.startswith("rig: " + why.format(dir=run)), done.stderr
    assert done.stderr.count("\n") == 1


@pytest.mark.parametrize("args, fault", [
    (["run"], None),
    (["run", "--misroute", "7"], "misroute:7"),
    (["run", "--stall"], "stall"),
    (["run", "--fault", "dead-queue:0"], "dead-queue:0"),
    (["run", "--fault", "flip:10"], "flip:10"),
])
def test_fault_forms(args, fault):
    assert fault_of(parser().parse_args(args)) == fault


@pytest.mark.parametrize("cpus, text", [
    ({0}, "0"), ({0, 1}, "0-1"), ({4, 5, 6, 7}, "4-7"), ({1, 3, 4, 5, 9}, "1,3-5,9"),
])
def test_cpu_list(cpus, text):
    assert cpu_list(cpus) == text


def test_card_env_takes_only_the_rigs_settings():
    env = card_env({"PATH": "/bin", "CARDSIM_LATENCY_US": "200",
                    "CARDSIM_DUMP_MAX": "50", "CARDSIM_INGRESS_PPS": "9"},
                   "/r", line_flows=0, seed=1, fault=None)
    assert env == {"PATH": "/bin", "CARDSIM_DUMP_MAX": "50", "CARDSIM_INGRESS_PPS": "9",
                   "CARDSIM_LATENCY_US": "200",
                   "CARDSIM_DUMP_DIR": "/r", "CARDSIM_TRACE": "/r/register-trace"}
    env = card_env({}, "/r", line_flows=8, seed=3, fault="stall")
    assert (env["CARDSIM_FLOWS"], env["CARDSIM_SEED"], env["CARDSIM_FAULT"]) == ("8", "3", "stall")


# A caller's CARDSIM_* that the rig does not pass on is refused, never
# dropped without a word.
@pytest.mark.parametrize("name, said", [
    ("CARDSIM_FAULT", "CARDSIM_FAULT is the rig's to set; use --fault: the run is not started"),
    ("CARDSIM_MISROUTE", "use --fault misroute:N"),
    ("CARDSIM_FLOWS", "use --line-flows"),
    ("CARDSIM_DUMP_DIR", "CARDSIM_DUMP_DIR is the rig's to set"),
    ("CARDSIM_SINK", "a card that delivers no frame cannot be judged"),
    ("CARDSIM_LATENCY", "CARDSIM_LATENCY is not a setting of the stand-in the rig passes on "
     "(those are CARDSIM_DUMP_MAX, CARDSIM_INGRESS_PPS, "),
])
def test_card_env_refuses_what_it_does_not_pass(name, said):
    with pytest.raises(RigError) as e:
        card_env({"PATH": "/bin", name: "1"}, "/r", line_flows=0, seed=1, fault=None)
    assert said in str(e.value)
    assert "\n" not in str(e.value)


NOT_JUDGED = "the card stand-in runs with fault {}, not {} as asked: the run is not judged"


# The fault asked for, the card's attach line (None: no rxfan.log at all),
# and the refusal, if any.
@pytest.mark.parametrize("asked, log, why", [
    (None, ATTACH.replace("drop:7", "none"), None),
    ("drop:7", ATTACH, None),
    ("key-word0", ATTACH.replace("drop:7", "key-word0"), None),
    ("drop:7", ATTACH.replace("drop:7\n", "drop:7, sink 0, latency 2000 us\n"), None),
    ("drop:7", ATTACH.replace("drop:7", "dup:7"), NOT_JUDGED.format("dup:7", "drop:7")),
    ("drop:7", ATTACH.replace("drop:7", "drop:8"), NOT_JUDGED.format("drop:8", "drop:7")),
    (None, ATTACH, NOT_JUDGED.format("drop:7", "none")),
    ("stall", ATTACH.replace("drop:7", "none"), NOT_JUDGED.format("none", "stall")),
    (None, "EAL: a card that states no fault\n", NOT_JUDGED.format("(not stated)", "none")),
    ("stall", None, NOT_JUDGED.format("(not stated)", "stall")),
])
def test_check_fault(tmp_path, asked, log, why):
    if log is not None:
        (tmp_path / "rxfan.log").write_text("EAL: start\n" + log)
    if why is None:
        check_fault(tmp_path, asked)
    else:
        with pytest.raises(RigError, match=f"^{re.escape(why)}$"):
            check_fault(tmp_path, asked)


def test_show_last_screen(tmp_path, capsys):
    show_last_screen(tmp_path)
    assert capsys.readouterr().out == ""
    (tmp_path / "rxfan.out").write_bytes(b"populate_pkts\n" + screen(10, 4) + screen(20, 9))
    show_last_screen(tmp_path)
    last = screen(20, 9).decode().removeprefix("\x1b[2J\x1b[1;1H")
    assert capsys.readouterr().out == "rig: last statistics screen of rxfan:\n" + last


@pytest.mark.parametrize("status, text", [
    (0, "exit status 0"), (1, "exit status 1"), (-9, "killed by SIGKILL"),
    (-11, "killed by SIGSEGV"), (-99, "killed by signal 99"),
])
def test_ended_names_the_signal(status, text):
    assert ended(status) == text


@pytest.mark.parametrize("why, status, line", [
    ("exit", -11, "rxfan was killed by SIGSEGV during its traffic, before it was stopped;"),
    ("time", 1, "rxfan ended with exit status 1 during its traffic;"),
    ("signal", -9, "stopped by SIGTERM during rxfan's traffic; rxfan stopped (killed by "
                   "SIGKILL); the run is not judged"),
])
def test_run_that_was_not_made(tmp_path, why, status, line):
    with pytest.raises(RigError) as e:
        _check_made(tmp_path, "traffic", why, status, False, signal.SIGTERM)
    assert str(e.value).startswith(line), e.value
