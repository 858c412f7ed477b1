"""rxfan's lcores as the rig settles them before rxfan starts: a caller's
lcore set (-l, -c, --lcores in --eal) checked for every role's lcore and
refused in one line, else used as given; the rig's own plan, a CPU for each
lcore when there are 18, those of the card's NUMA node first, else all
sharing the usable CPUs."""

import time

import pytest

from riglib import RigError, eal, lcores
from riglib.realcard import eal_args
from rigtest import run_rig

NEEDS = ("rxfan needs lcores 0-15 (receive), 16 (statistics) and one above 16 (transmit)")

# EAL arguments and the one line each gives (None: the set is used as given).
SETS = [
    ("no-lcore-above-16", "-l 0-16", f"--eal -l 0-16 lacks an lcore above 16 (transmit): {NEEDS}"),
    ("too-few", "-l 0-3", "--eal -l 0-3 lacks receive lcores 4-15, lcore 16 (statistics), an "
                          f"lcore above 16 (transmit): {NEEDS}"),
    ("no-lcore-16", "-l 0-15,17", f"--eal -l 0-15,17 lacks lcore 16 (statistics): {NEEDS}"),
    ("missing-receive-lcore", "--lcores=0-6,8-15,16@2,17@3",
     f"--eal --lcores 0-6,8-15,16@2,17@3 lacks receive lcore 7: {NEEDS}"),
    ("mask-without-16", "-c 0x2ffff", f"--eal -c 0x2ffff lacks lcore 16 (statistics): {NEEDS}"),
    ("duplicate-in-list", "-l 0-17,4",
     "--eal -l 0-17,4 names lcore 4 more than once: give each lcore once"),
    ("duplicate-in-map", "--lcores (0-15)@(0-3),16@4,(16,17)@5",
     "--eal --lcores (0-15)@(0-3),16@4,(16,17)@5 names lcore 16 more than once: give each "
     "lcore once"),
    ("bad-range", "-l 0-17,9-3", "--eal -l 0-17,9-3: the range 9-3 runs backwards"),
    ("valid-map", "-a 0000:03:00.0 --lcores=(0-15)@(2-9),16@1,20@10", None),
    ("valid-list", "-l0-17", None),
    ("valid-mask", "-c 0x3ffff", None),
    ("rigs-own", "--no-huge", None),
]


@pytest.mark.parametrize("eal, line", [s[1:] for s in SETS], ids=[s[0] for s in SETS])
def test_lcore_sets(eal, line):
    if line is None:
        lcores.check_eal(eal_args(eal))
        return
    with pytest.raises(RigError) as e:
        lcores.check_eal(eal_args(eal))
    assert str(e.value) == line


def test_given_map_kept_as_given():
    where, pairs = lcores.given_set(eal_args("--lcores=(0-15)@(2-9),16@1,20@10"))
    assert dict(pairs) == {**{q: list(range(2, 10)) for q in range(16)}, 16: [1], 20: [10]}


def test_bad_set_refused_before_anything_runs(tmp_path):
    """Under 2 s, one line, exit 2, and nothing made: no hugepage or device
    is looked at and rxfan never starts."""
    start = time.monotonic()
    done = run_rig("run", "--eal", "-l 0-3 -a 0000:03:00.0", "--rxfan", "/bin/false",
                   "--out", tmp_path / "run", timeout=30)
    assert time.monotonic() - start < 2
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == f"rig: {SETS[1][2]}\n", done.stderr
    assert not (tmp_path / "run").exists()


# Usable CPUs, the card node's CPUs, and the rig's --lcores.
PLANS = [
    ("shared", range(2), (), "--lcores=(0-17)@(0-1)"),
    ("seventeen-shared", range(17), (), "--lcores=(0-17)@(0-16)"),
    ("one-each", range(4, 24), (),
     "--lcores=" + ",".join(f"{n}@{n + 4}" for n in range(18))),
    ("card-node-first", range(40), range(20, 40),
     "--lcores=" + ",".join(f"{n}@{n + 20}" for n in range(18))),
    ("card-node-too-small", range(24), range(12, 24),
     "--lcores=" + ",".join(f"{n}@{c}" for n, c in enumerate([*range(12, 24), *range(6)]))),
]


@pytest.mark.parametrize("usable, node, option", [p[1:] for p in PLANS], ids=[p[0] for p in PLANS])
def test_rigs_plan(usable, node, option):
    cpus = lcores.ordered_cpus(set(usable), set(node))
    assert lcores.rig_option(cpus) == option
    line = lcores.plan_line(cpus)
    if len(usable) >= 18:
        assert line is None
    else:
        assert line == (f"rig: {len(usable)} CPUs ({lcores.cpu_list(usable)}) for rxfan's 18 "
                        "lcores: they share them, and the closed loop keeps the run correct")


def test_card_node_from_sysfs(tmp_path):
    device = tmp_path / "sys" / "bus" / "pci" / "devices" / "0000:03:00.0"
    device.mkdir(parents=True)
    (device / "numa_node").write_text("1\n")
    node = tmp_path / "sys" / "devices" / "system" / "node" / "node1"
    node.mkdir(parents=True)
    (node / "cpulist").write_text("16-31,48-63\n")
    eal = eal_args("-a 03:00.0")
    assert lcores.card_node_cpus(eal, str(tmp_path)) == {*range(16, 32), *range(48, 64)}
    (device / "numa_node").write_text("-1\n")
    assert lcores.card_node_cpus(eal, str(tmp_path)) == set()


# The one reading of the EAL arguments that the lcore set, the devices, the
# file prefix and what the rig adds all go through: each option with its
# value, in every form the EAL takes, and a word that is neither.
@pytest.mark.parametrize("eal_text, options", [
    ("-l 0-17 -a 0000:03:00.0,x=1", [("-l", "0-17"), ("-a", "0000:03:00.0,x=1")]),
    ("-l0-17 --lcores=(0-17)@(1) --lcores 0-17", [("-l", "0-17"), ("--lcores", "(0-17)@(1)"),
                                                   ("--lcores", "0-17")]),
    ("--no-huge --vdev net_null0 -v", [("--no-huge", None), ("--vdev", "net_null0"),
                                       ("-v", None)]),
    ("--file-prefix", [("--file-prefix", None)]),      # its value missing
    ("--no-huge stray -", [("--no-huge", None), (None, "stray"), (None, "-")]),
    ("--vdev -l", [("--vdev", "-l")]),                 # a value that looks like an option
])
def test_eal_options(eal_text, options):
    assert eal.options(eal_text.split()) == options
