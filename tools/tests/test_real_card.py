"""rig run on a real card and the judge's overrides. The host's checks
before a run (hugepages, each -a device's driver) on made-up /sys and
/proc/meminfo trees; the options that go with --eal and those that cannot;
rxfan's command line, environment and directory as the rig gives them, seen
by a stand-in program that records them; the judge's --ring-room and
--line-side on the recorded run, and a real card's rings taken from its
report. Then the mode run end to end with the card stand-in's rxfan and the
null device's EAL arguments: a correct card passes and a faulty one fails,
judged without the stand-in's log."""

import json
import os
import shutil
import stat

import pytest

from riglib import RigError, judge, preflight, runner
from riglib.build import program
from riglib.realcard import added_eal, eal_args, own_prefix, rxfan_argv
from rigtest import TOP, build_tree, rig_env, run_rig

SAMPLE = os.path.join(TOP, "tests", "data", "run-sample")
CARD = "0000:03:00.0"
NULL_EAL = "--no-huge --no-pci --no-shconf -m 2048 --vdev=net_null0,no-rx=1"


def fake_host(root, free=0, sizes=None, devices=None, mounted=("2M",)):
    """A /proc/meminfo with HugePages_Free (None: no such line) of 2 MB pages,
    sysfs hugepage sizes {name: free pages}, PCI devices {address: driver
    (None: bound to none)}, and hugetlbfs mounted for the page sizes of
    mounted."""
    (root / "proc" / "self").mkdir(parents=True)
    meminfo = "MemTotal:       16318412 kB\n"
    if free is not None:
        meminfo += f"HugePages_Total:    {free}\nHugePages_Free:     {free}\n"
    (root / "proc" / "meminfo").write_text(meminfo + "Hugepagesize:       2048 kB\n")
    (root / "proc" / "self" / "mounts").write_text(
        "proc /proc proc rw,nosuid,nodev,noexec,relatime 0 0\n" +
        "".join(f"hugetlbfs /dev/hugepages-{s} hugetlbfs rw,relatime,pagesize={s} 0 0\n"
                for s in mounted))
    for name, pages in (sizes or {}).items():
        d = root / "sys" / "kernel" / "mm" / "hugepages" / name
        d.mkdir(parents=True)
        (d / "free_hugepages").write_text(f"{pages}\n")
    for address, driver in (devices or {}).items():
        d = root / "sys" / "bus" / "pci" / "devices" / address
        d.mkdir(parents=True)
        if driver:
            target = root / "sys" / "bus" / "pci" / "drivers" / driver
            target.mkdir(parents=True, exist_ok=True)
            (d / "driver").symlink_to(target)
    return root


# rxfan's pool of 262144 buffers of 2368 bytes and its ring, 17 rings of
# 1024 descriptors, the capture's rings and 64 MB for the EAL: 693188608
# bytes, 331 pages of 2 MB.
def no_hugepages(_root=None, free=0, total=0, seen="0 of 2 MB"):
    more = 331 - free
    return (f"rxfan reserves 662 MB of hugepages and {2 * free} MB are free ({seen} pages "
            f"free): reserve {more} more pages of 2 MB with 'echo {total + more} > "
            "/sys/kernel/mm/hugepages/hugepages-2048kB/nr_hugepages' (docs/real-card.md) or "
            "pass --no-huge in --eal")


NOT_MOUNTED = ("no hugetlbfs is mounted (none in {root}/proc/self/mounts): mount one (mount -t "
               "hugetlbfs nodev /dev/hugepages, docs/real-card.md) or pass --no-huge in --eal")


def bound_to(driver, address=CARD):
    return (f"device {address} is bound to {driver}, which DPDK cannot use: bind it to "
            "vfio-pci (docs/real-card.md)")


# EAL arguments, the fake host (meminfo's free pages, sysfs sizes,
# devices), and the lines the checks give ({root}: the fake tree).
HOSTS = [
    ("free-2M-pages", f"-a {CARD}", (512, None, {CARD: "vfio-pci"}), []),
    ("just-enough-2M-pages", f"-a {CARD}", (331, None, {CARD: "vfio-pci"}), []),
    ("too-few-2M-pages", f"-a {CARD}", (330, None, {CARD: "vfio-pci"}),
     [no_hugepages(free=330, total=330, seen="330 of 2 MB")]),
    ("one-2M-page", f"-a {CARD}", (1, None, {CARD: "vfio-pci"}),
     [no_hugepages(free=1, total=1, seen="1 of 2 MB")]),
    ("eal-asks-more", f"-a {CARD} -m 2048", (512, None, {CARD: "vfio-pci"}),
     ["rxfan reserves 2048 MB of hugepages and 1024 MB are free (512 of 2 MB pages free): "
      "reserve 512 more pages of 2 MB with 'echo 1024 > "
      "/sys/kernel/mm/hugepages/hugepages-2048kB/nr_hugepages' (docs/real-card.md) or pass "
      "--no-huge in --eal"]),
    ("enough-1G-pages", f"-a {CARD}",
     (0, {"hugepages-2048kB": 0, "hugepages-1048576kB": 1}, {CARD: "uio_pci_generic"},
      ("2M", "1G")), []),
    ("1G-pages-not-mounted", f"-a {CARD}",
     (0, {"hugepages-2048kB": 0, "hugepages-1048576kB": 2}, {CARD: "vfio-pci"}),
     [no_hugepages()]),
    ("2M-and-1G-pages-none-free", f"-a {CARD}",
     (0, {"hugepages-2048kB": 0, "hugepages-1048576kB": 0}, {CARD: "vfio-pci"}, ("2M", "1G")),
     [no_hugepages(seen="0 of 2 MB, 0 of 1 GB")]),
    ("no-free-pages", f"-a {CARD}", (0, {"hugepages-2048kB": 0}, {CARD: "igb_uio"}),
     [no_hugepages()]),
    ("nothing-mounted", "--no-pci", (512, None, None, ()), [NOT_MOUNTED]),
    ("in-memory-needs-no-mount", "--no-pci --in-memory",
     (0, {"hugepages-2048kB": 400}, None, ()), []),
    ("no-huge-asked", f"--no-huge -a {CARD}", (0, None, {CARD: "vfio-pci"}), []),
    ("kernel-driver", f"--allow={CARD}", (512, None, {CARD: "ixgbe"}), [bound_to("ixgbe")]),
    ("bifurcated-driver", f"-a{CARD},rxq_cqe_comp_en=0", (512, None, {CARD: "mlx5_core"}),
     [bound_to("mlx5_core")]),
    ("short-address", "--allow 03:00.0", (512, None, {CARD: "ixgbe"}), [bound_to("ixgbe")]),
    ("unbound", f"-a {CARD}", (512, None, {CARD: None}),
     [f"device {CARD} is bound to no driver: bind it to vfio-pci (docs/real-card.md)"]),
    ("absent", "-a 0000:3B:00.1", (512, None, {CARD: "vfio-pci"}),
     ["device 0000:3b:00.1 is not on this host (no {root}/sys/bus/pci/devices/0000:3b:00.1); "
      "name the card's PCI function with -a (lspci -D lists them)"]),
    ("not-a-pci-name", "-a net_null0", (512, None, None), []),
    ("every-problem", f"-a {CARD} -a 0000:04:00.0", (0, None, {CARD: "ixgbe"}),
     [no_hugepages(), bound_to("ixgbe"),
      "device 0000:04:00.0 is not on this host (no {root}/sys/bus/pci/devices/0000:04:00.0); "
      "name the card's PCI function with -a (lspci -D lists them)"]),
]


@pytest.mark.parametrize("eal, host, lines", [h[1:] for h in HOSTS], ids=[h[0] for h in HOSTS])
def test_host_checks(tmp_path, eal, host, lines):
    root = fake_host(tmp_path / "host", *host)
    want = [line.format(root=root) for line in lines]
    if not want:
        preflight.check_host(eal_args(eal), str(root))
        return
    with pytest.raises(RigError) as e:
        preflight.check_host(eal_args(eal), str(root))
    assert str(e.value).split("\nrig: ") == want


def test_host_check_reads_no_fifo(tmp_path):
    root = tmp_path / "host"
    (root / "proc").mkdir(parents=True)
    os.mkfifo(root / "proc" / "meminfo")
    with pytest.raises(RigError, match="meminfo is a FIFO"):
        preflight.check_host([], str(root))


@pytest.mark.parametrize("eal, host, line", [
    (f"-a {CARD}", (0, None, {CARD: "vfio-pci"}), no_hugepages()),
    (f"--no-huge -a {CARD}", (0, None, {CARD: "ixgbe"}), bound_to("ixgbe")),
], ids=["hugepages", "device"])
def test_run_refused_by_the_host(tmp_path, eal, host, line):
    """Nothing is built, made or started: the line, and exit status 2."""
    root = fake_host(tmp_path / "host", *host)
    out = tmp_path / "run"
    done = run_rig("run", "--eal", eal, "--rxfan", "/bin/true", "--out", out,
                   env=rig_env(RIG_TEST_HOST_ROOT=str(root)), timeout=30)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == f"rig: {line.format(root=root)}\n"
    assert not out.exists()


@pytest.mark.parametrize("args, why", [
    (["--eal", "--no-huge"], "argument --eal: expected one argument"),
    (["--eal=", "--rxfan", "/bin/true"], "argument --eal: empty value, expected EAL arguments"),
    (["--eal=--no-huge"], "rig: --eal needs --rxfan PATH: an rxfan built against the "
                          "card's driver (docs/real-card.md)"),
    (["--rxfan", "/bin/true"], "rig: --rxfan needs --eal ARGS"),
    (["--eal=--no-huge", "--rxfan", "/bin/true", "--fault", "drop:3"],
     "rig: --fault sets the card stand-in; a real card (--eal) has no such setting"),
    (["--eal=--no-huge", "--rxfan", "/bin/true", "--stall"], "rig: --stall sets the card"),
    (["--eal=--no-huge", "--rxfan", "/bin/true", "--line-flows", "4"],
     "rig: --line-flows sets the card"),
    (["--eal=--no-huge", "--rxfan", "/bin/true", "--seed", "3"], "rig: --seed sets the card"),
    (["--eal=--no-huge", "--rxfan", "/bin/true", "--rtl", "engine.v"],
     "rig: --rtl sets the card"),
    (["--eal", "--no-huge -- -p 1", "--rxfan", "/bin/true"],
     "rig: --eal '--no-huge -- -p 1' holds '--': give the EAL arguments alone"),
    (["--eal", "--no-huge '-a", "--rxfan", "/bin/true"],
     "cannot be split into arguments: No closing quotation"),
    (["--eal=--no-huge -a", "--rxfan", "/bin/true"], "rig: --eal ends in -a without a device"),
    # Words the EAL would pass over without a word.
    (["--eal", "--no-huge stray -m 2048", "--rxfan", "/bin/true"],
     "rig: --eal '--no-huge stray -m 2048': 'stray' is neither an EAL option nor the value of "
     "one"),
    (["--eal", "--lcores 0-17 0000:01:00.0", "--rxfan", "/bin/true"], "'0000:01:00.0' is "
     "neither"),
    # An lcore map that leaves queues without their receive lcore.
    (["--eal", "--no-huge --lcores=(0-3,16-17)@(0-1)", "--rxfan", "/bin/true"],
     "rig: --eal --lcores (0-3,16-17)@(0-1) lacks receive lcores 4-15: rxfan needs lcores "
     "0-15 (receive)"),
    (["--eal", "--no-huge -l 0-6,8-17", "--rxfan", "/bin/true"], "lacks receive lcore 7:"),
    (["--eal", "--no-huge -c 0x3fffe", "--rxfan", "/bin/true"], "lacks receive lcore 0:"),
    (["--eal=--no-huge", "--rxfan", "/etc/passwd"],
     "rig: --rxfan /etc/passwd is not an executable file"),
    (["--eal=--no-huge", "--rxfan", "/nonexistent/rxfan"],
     "rig: --rxfan /nonexistent/rxfan is not an executable file"),
])
def test_real_card_options_refused(tmp_path, args, why):
    done = run_rig("run", *args, "--out", tmp_path / "run", timeout=30)
    assert (done.returncode, done.stdout) == (2, "")
    assert why in done.stderr and done.stderr.count("\n") == 1, done.stderr
    assert not (tmp_path / "run").exists()


@pytest.mark.parametrize("command", [["run"], ["suite"], ["throughput"]])
def test_card_build_needs_eal(tmp_path, command):
    """A tree whose rxfan is built against the card's driver has no stand-in
    to run on: one line, exit status 2, nothing started."""
    tree = tmp_path / "build-card"
    tree.mkdir()
    (tree / "CMakeCache.txt").write_text(
        "RIG_PARTS:STRING=checker;app\nQDMA_DRIVER_LIBRARY:STRING=/opt/qdma/librte_net_qdma.so\n")
    done = run_rig(*command, "--out", tmp_path / "run",
                   env=rig_env(RIG_BUILD_DIR=str(tree)), timeout=30)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == (f"rig: {tree}: this rxfan is built for a card (against its driver), "
                           "not the card stand-in: give --eal ARGS with the card's EAL "
                           "arguments (docs/real-card.md)\n")
    assert not (tmp_path / "run").exists()


@pytest.mark.parametrize("value, why", [
    ("5", "'5' is not LOW:HIGH"),
    ("5:3", "'5:3': LOW 5 is above HIGH 3"),
    ("a:3", "'a:3': 'a' is not a whole number"),
    ("-1:3", "'-1:3': '-1' is not a whole number"),
    ("3:010", "'3:010': '010' has a leading zero"),
    (":3", "':3': empty value"),
    ("0:4294967296", "'0:4294967296': 4294967296 is out of range (0 to 4294967295)"),
])
@pytest.mark.parametrize("command", ["judge", "run"])
def test_line_side_refused(command, value, why):
    args = [SAMPLE] if command == "judge" else []
    done = run_rig(command, *args, f"--line-side={value}", timeout=30)
    assert done.returncode == 2
    assert f"argument --line-side: {why}" in done.stderr, done.stderr
    assert done.stderr.count("\n") == 1


# The caller's EAL arguments and what the rig adds to them.
ADDED = [
    ("null-device", NULL_EAL, ["--file-prefix=P", "--no-telemetry", "--lcores=(0-17)@(2-3)"]),
    ("card", f"-a {CARD}",
     ["--file-prefix=P", "--no-telemetry", "--huge-unlink", "--lcores=(0-17)@(2-3)"]),
    ("caller-chooses-all", f"-a {CARD} --file-prefix=mine --telemetry --huge-unlink=existing "
     "-l 0-17", []),
    ("short-forms", f"-a {CARD} -c0x3ffff --in-memory --no-telemetry", ["--file-prefix=P"]),
    ("one-file-per-list", f"-a {CARD} --single-file-segments --lcores 0-17",
     ["--file-prefix=P", "--no-telemetry"]),
]


@pytest.mark.parametrize("eal, added", [a[1:] for a in ADDED], ids=[a[0] for a in ADDED])
def test_eal_arguments_added(eal, added):
    eal = eal_args(eal)
    assert added_eal(eal, {2, 3}, own_prefix(eal, "P")) == added
    argv = rxfan_argv("/x/rxfan", eal, "/runs/r", "/runs/r/host", {2, 3}, 64, 1,
                      own_prefix(eal, "P"))
    assert argv == ["/x/rxfan", *eal, *added, "--", "-p", "1", "-T", "1", "--flows", "64",
                    "--key", "6d5a6d5a,6d5a6d5a,6d5a6d5a,6d5a6d5a", "--hash-len", "96",
                    "--idle", "sleep", "--window", "auto", "--report", "/runs/r/report.json",
                    "--verify", "--capture", "/runs/r/host", "--drain"]


RECORDER = """#!/bin/sh
printf '%s\\n' "$@" > argv
env > env
pwd > cwd
echo "EAL: the card is not here" >&2
exit 1
"""


def test_rxfan_gets_the_callers_environment(tmp_path):
    """What rxfan is given, seen by a program that records it and fails as
    an rxfan that finds no card does."""
    rxfan = tmp_path / "rxfan"
    rxfan.write_text(RECORDER)
    rxfan.chmod(stat.S_IRWXU)
    out = tmp_path / "run"
    env = rig_env(CARDSIM_FAULT="misroute:7", RIG_CALLER_SETTING="kept as it is")
    done = run_rig("run", "--eal", NULL_EAL, "--rxfan", rxfan, "--out", out, "--flows", "3",
                   "--hash-len", "64", env=env, timeout=120)
    assert done.returncode == 2
    assert done.stderr.startswith("rig: rxfan ended with exit status 1 during its start-up, "
                                  "before it was stopped"), done.stderr
    assert "EAL: the card is not here" in done.stderr
    seen = dict(line.split("=", 1) for line in (out / "env").read_text().splitlines()
                if "=" in line)
    assert seen["CARDSIM_FAULT"] == "misroute:7"
    assert seen["RIG_CALLER_SETTING"] == "kept as it is"
    assert not {"CARDSIM_DUMP_DIR", "CARDSIM_TRACE"} & set(seen)
    assert (out / "cwd").read_text() == f"{out}\n"
    assert (out / "host").is_dir()       # rxfan --capture takes only a directory there
    argv = (out / "argv").read_text().splitlines()
    assert argv[:len(NULL_EAL.split())] == NULL_EAL.split()
    assert argv[argv.index("--"):] == ["--", "-p", "1", "-T", "1", "--flows", "3",
                                       "--key", "6d5a6d5a,6d5a6d5a,6d5a6d5a,6d5a6d5a",
                                       "--hash-len", "64", "--idle", "sleep", "--window",
                                       "auto", "--report",
                                       f"{out}/report.json", "--verify", "--capture",
                                       f"{out}/host", "--drain"]
    assert "CARDSIM_FAULT=misroute:7 " in (out / "rxfan.command").read_text()
    assert not (out / "verdict.json").exists()


def sample_copy(tmp_path, change_report=None):
    run = tmp_path / "run"
    shutil.copytree(SAMPLE, run)
    if change_report:
        doc = json.loads((run / "report.json").read_text())
        change_report(doc)
        (run / "report.json").write_text(json.dumps(doc))
    return run


def tree_state(top):
    """Every name under top with its mode and bytes."""
    state = {}
    for d, _, names in os.walk(top):
        for name in ["", *names]:
            path = os.path.join(d, name)
            st = os.lstat(path)
            state[os.path.relpath(path, top)] = (
                st.st_mode, None if stat.S_ISDIR(st.st_mode) else open(path, "rb").read())
    return state


def test_judge_out_on_a_read_only_run(tmp_path):
    """rig judge --out DIR reads the run's directory only: every output goes
    into DIR, which it makes; the run, made read-only, stays as it was."""
    run = sample_copy(tmp_path)
    for d, _, names in os.walk(run):
        for name in names:
            os.chmod(os.path.join(d, name), 0o444)
        os.chmod(d, 0o555)
    before = tree_state(run)
    try:
        done = run_rig("judge", run, "--out", tmp_path / "judged", timeout=120)
        after = tree_state(run)
    finally:
        for d, _, _ in os.walk(run):
            os.chmod(d, 0o755)
    assert done.returncode == 0, done.stdout + done.stderr
    assert after == before
    judged = set(os.listdir(tmp_path / "judged"))
    assert {"rsscheck.out", "verdict.json", "junit.xml", "queues.png"} <= judged <= \
        set(judge.OUTPUTS)
    assert json.loads((tmp_path / "judged" / "verdict.json").read_text())["result"] == "pass"
    again = run_rig("judge", run, "--out", tmp_path / "judged", timeout=120)
    assert (again.returncode, again.stdout) == (2, "")
    assert "exists and is not empty" in again.stderr


def card_to_host(run):
    doc = json.loads((run / "verdict.json").read_text())
    return next(c for c in doc["checks"] if c["name"] == "card-to-host"), doc


# The recorded run holds 512 frames in the rings at stop (c2h packet
# 8264652, received 8264140: its window's frames in flight), and no line
# side: its options, the result of card-to-host, the ring room and its
# source, and the line side judged.
OVERRIDES = [
    ("as-recorded", [], 0, "pass", 1024, "the card's attach line", (0, 0)),
    ("rings-too-small", ["--ring-room", "31"], 1, "fail", 31, "--ring-room", (0, 0)),
    ("rings-just-enough", ["--ring-room", "32"], 0, "pass", 32, "--ring-room", (0, 0)),
    ("line-side-none-yet", ["--line-side", "0:3"], 0, "pass", 1024, "the card's attach line",
     (0, 3)),
    ("line-side-claimed", ["--line-side", "1:3"], 1, "fail", 1024, "the card's attach line",
     (1, 3)),
]


@pytest.mark.parametrize("options, status, result, room, room_from, line",
                         [o[1:] for o in OVERRIDES], ids=[o[0] for o in OVERRIDES])
def test_judge_overrides(tmp_path, options, status, result, room, room_from, line):
    run = sample_copy(tmp_path)
    done = run_rig("judge", run, *options, timeout=120)
    assert done.returncode == status, done.stdout + done.stderr
    check, doc = card_to_host(run)
    assert check["result"] == result, check
    assert (check["numbers"]["ring_room"], check["numbers"]["ring_room_from"]) == \
        (room, room_from)
    # Without a drain or a line side the rings hold at most the window's
    # frames too.
    assert check["numbers"]["ring_bound"] == \
        (16 * room if line[1] else min(16 * room, doc_window(run)))
    assert (check["numbers"]["line_side_low"], check["numbers"]["line_side_high"]) == line
    assert (doc["settings"]["ring_room"], doc["settings"]["line_side"]["low"],
            doc["settings"]["line_side"]["high"]) == (room, *line)
    if result == "fail" and options[0] == "--ring-room":
        assert f"16 x ring_room {room} from --ring-room" in check["summary"]


def doc_window(run):
    return json.loads((run / "report.json").read_text())["window"]["size"]


def raise_in_rings(to):
    """Frames the card delivered and the host had not taken at stop: to in
    all, the card's and the host's other counts kept in balance."""
    def change(doc):
        more = to - (doc["card"]["c2h_packet"] - sum(doc["software"]["received"]))
        doc["software"]["sent"] += more
        doc["card"]["h2c_packet"] += more
        doc["card"]["c2h_packet"] += more
    return change


def judged_as_a_real_card(run, options):
    """rig run's judging of a real card's run, whose rxfan.log (the
    stand-in's here) is not read."""
    ring_room = int(options[1]) if options else None
    with open(os.devnull, "w") as quiet:
        return judge.judge(str(run), program(build_tree(), "checker/rsscheck"), out=quiet,
                           real_card=True, ring_room=ring_room)


def judged_without_card_lines(run, options):
    """rig judge on a directory from a real card: no rxfan.log at all."""
    (run / "rxfan.log").unlink()
    return run_rig("judge", run, *options, timeout=120).returncode


# nb_rxd in the report, how the run is judged, the judge's options, the
# result of card-to-host and where its ring room came from.
RINGS = [
    (512, judged_as_a_real_card, [], "fail", "the report's port.nb_rxd"),
    (4096, judged_as_a_real_card, [], "pass",
     "the report's port.nb_rxd"),
    (4096, judged_as_a_real_card, ["--ring-room", "512"], "fail", "--ring-room"),
    (512, judged_without_card_lines, [], "fail",
     "the report's port.nb_rxd"),
    (4096, judged_without_card_lines, [], "pass",
     "the report's port.nb_rxd"),
    (512, judged_without_card_lines, ["--ring-room", "4096"], "pass", "--ring-room"),
]


@pytest.mark.parametrize("nb_rxd, how, options, result, room_from", RINGS,
                         ids=[f"{r[0]}-{r[1].__name__}-{'-'.join(r[2])}" for r in RINGS])
def test_real_cards_rings_from_its_report(tmp_path, nb_rxd, how, options, result, room_from):
    """10000 frames in the rings: more than 16 rings of 512 hold, fewer than
    16 of 4096. The stand-in's attach line (rings of 1024) is not read. Open
    loop: a window would bound them below either."""
    def change(doc):
        raise_in_rings(10000)(doc)
        doc["port"]["nb_rxd"] = nb_rxd
        doc["window"] = None
    run = sample_copy(tmp_path, change)
    room = int(options[1]) if options else nb_rxd
    # The sample's logs hold 20 records a queue, and a real card's have no
    # cap: the dump-log check fails either way.
    assert how(run, options) == 1
    check, doc = card_to_host(run)
    assert check["result"] == result, check
    assert (check["numbers"]["ring_room"], check["numbers"]["ring_room_from"],
            check["numbers"]["c2h_packet_less_received"]) == (room, room_from, 10000)
    assert (doc["settings"]["fault"], doc["settings"]["dump_cap"]) == (None, None)


# The mode end to end: the card stand-in's rxfan on the null device, its
# fault set through the environment that the rig passes on, its own dump
# logs kept out of the run's directory, as a real card's are.
E2E = [
    ("correct", None, 0, set()),
    ("misroute", "misroute:7", 1, {"routing", "per frame"}),
    ("drop", "drop:100", 1, {"card-to-host"}),
]


@pytest.mark.card_run
@pytest.mark.parametrize("fault, status, checks", [e[1:] for e in E2E], ids=[e[0] for e in E2E])
def test_stand_in_as_a_real_card(tmp_path, fault, status, checks):
    out, card_logs = tmp_path / "run", tmp_path / "card-logs"
    card_logs.mkdir()
    env = rig_env(CARDSIM_DUMP_DIR=str(card_logs), **({"CARDSIM_FAULT": fault} if fault else {}))
    rxfan = program(build_tree(), "app/rxfan")
    done = run_rig("run", "--seconds", "1", "--eal", NULL_EAL, "--rxfan", rxfan, "--out", out,
                   env=env, timeout=600)
    assert done.returncode == status, done.stdout + done.stderr
    doc = json.loads((out / "verdict.json").read_text())
    assert {c["name"] for c in doc["checks"] if c["result"] != "pass"} == checks, done.stdout
    # The stand-in ran with the fault asked for, and none of its lines
    # was judged: no fault, no dump-log cap, rings from the report.
    attach = (out / "rxfan.log").read_text()
    assert f"fault {fault or 'none'}" in attach
    assert (doc["settings"]["fault"], doc["settings"]["dump_cap"]) == (None, None)
    assert doc["settings"]["ring_room_from"] == "the report's port.nb_rxd"
    assert sorted(os.listdir(out / "host")) == sorted(f"dump_log_{q}" for q in range(16))
    assert not list(out.glob("dump_log_*")) and len(list(card_logs.glob("dump_log_*"))) == 16
    prefix = (out / "rxfan.command").read_text().split("--file-prefix=")[1].split()[0]
    assert not os.path.lexists(runner.runtime_dir(prefix, os.environ))


# The caller's EAL arguments, the command lines of the live processes, and
# the refusal (None: the prefix is the run's, its directory removed after).
@pytest.mark.parametrize("eal, running, why", [
    ("-a 0000:01:00.0 --file-prefix=mine", [["rxfan", "--file-prefix=other"]], None),
    ("-a 0000:01:00.0 --file-prefix mine", [["rxfan", "--file-prefix=mine", "--"]],
     "--file-prefix=mine is in use by process 4242 (rxfan): two runs on one prefix"),
    ("--file-prefix=mine", [["/usr/bin/dpdk-testpmd", "--file-prefix", "mine"]],
     "in use by process 4242 (dpdk-testpmd)"),
    ("--file-prefix=../../etc", [], "--file-prefix='../../etc' is not a plain name"),
    ("--file-prefix=.hidden", [], "is not a plain name"),
])
def test_callers_file_prefix(tmp_path, eal, running, why):
    from riglib.realcard import caller_prefix, check_prefix_free
    for i, argv in enumerate(running):
        (tmp_path / str(4242 + i)).mkdir()
        (tmp_path / str(4242 + i) / "cmdline").write_bytes(
            b"\0".join(a.encode() for a in argv) + b"\0")
    try:
        check_prefix_free(caller_prefix(eal_args(eal)), proc=str(tmp_path))
    except RigError as e:
        assert why is not None and why in str(e), str(e)
    else:
        assert why is None
