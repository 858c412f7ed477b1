"""rxfan's lcores, settled before rxfan starts. rxfan gives each lcore its
role by its id: 0 to 15 drain receive queues 0 to 15, 16 draws the
statistics screen, the lowest above 16 transmits; without any of them a
run never sends or never drains a queue. A set the EAL arguments name
(-l, -c or --lcores) is checked for them and then used as given; without
one the rig plans the 18 lcores itself: each on a CPU of its own when
there are 18 usable CPUs, on the card's NUMA node first (sysfs numa_node
of the -a device), else all 18 sharing the usable CPUs, which the closed
loop keeps correct."""

import os

from . import RigError
from .eal import values
from .facts import QUEUES
from .preflight import allowed_devices, pci_address, read_host_file

STATISTICS_LCORE = QUEUES
LCORES = QUEUES + 2        # 16 receive, statistics, transmit
OPTIONS = ("-l", "-c", "--lcores")


def cpu_list(cpus):
    """DPDK's cpuset syntax for a set of CPUs: "4-7,9"."""
    cpus = sorted(cpus)
    parts, start = [], None
    for i, c in enumerate(cpus):
        if start is None:
            start = c
        if i + 1 == len(cpus) or cpus[i + 1] != c + 1:
            parts.append(str(c) if c == start else f"{start}-{c}")
            start = None
    return ",".join(parts)


def _numbers(text, where):
    """A DPDK cpuset: numbers and ranges (2-5) separated by commas, in a
    list (duplicates kept, for the caller to refuse)."""
    out = []
    for part in text.split(","):
        lo, dash, hi = part.partition("-")
        if not lo.isdigit() or (dash and not hi.isdigit()):
            raise RigError(f"{where}: {part!r} is not a number or a range N-M")
        lo, hi = int(lo), int(hi) if dash else int(lo)
        if hi < lo:
            raise RigError(f"{where}: the range {part} runs backwards")
        out += range(lo, hi + 1)
    return out


def _group(text, where):
    """One side of an --lcores element: N, N-M or (LIST)."""
    if text.startswith("(") and text.endswith(")"):
        return _numbers(text[1:-1], where)
    return _numbers(text, where)


def _elements(text):
    """--lcores' elements, split on the commas outside parentheses."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        depth += (c == "(") - (c == ")")
        if c == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    return parts + [text[start:]]


def parse_lcores(text, where):
    """--lcores LCORES[@CPUS],...: [(lcore, CPUs)], an lcore without @ on
    the CPUs of its own group."""
    out = []
    for element in _elements(text):
        lcores, at, cpus = element.partition("@")
        ids = _group(lcores, where)
        on = sorted(set(_group(cpus, where) if at else ids))
        out += [(i, on) for i in ids]
    return out


def given_set(eal):
    """(the option as given, [(lcore, CPUs)]) of the EAL arguments' lcore
    option, or None when they name none."""
    for option, value in values(eal, *OPTIONS):
        if value is None:
            raise RigError(f"--eal ends in {option} without its lcores")
        where = f"--eal {option} {value}"
        if option == "--lcores":
            return where, parse_lcores(value, where)
        if option == "-l":
            return where, [(n, [n]) for n in _numbers(value, where)]
        digits = value[2:] if value[:2].lower() == "0x" else value
        try:
            mask = int(digits, 16)
        except ValueError:
            raise RigError(f"{where}: not a hexadecimal mask") from None
        return where, [(n, [n]) for n in range(mask.bit_length()) if mask >> n & 1]
    return None


def check_set(where, pairs):
    """Refuses, in one line, a set that names an lcore twice or lacks a
    role's lcore."""
    ids = [i for i, _ in pairs]
    twice = sorted({i for i in ids if ids.count(i) > 1})
    if twice:
        raise RigError(f"{where} names lcore{'s' * (len(twice) > 1)} "
                       f"{cpu_list(twice)} more than once: give each lcore once")
    have = set(ids)
    lacking = []
    receive = [q for q in range(QUEUES) if q not in have]
    if receive:
        lacking.append(f"receive lcore{'s' * (len(receive) > 1)} {cpu_list(receive)}")
    if STATISTICS_LCORE not in have:
        lacking.append(f"lcore {STATISTICS_LCORE} (statistics)")
    if not any(i > STATISTICS_LCORE for i in have):
        lacking.append(f"an lcore above {STATISTICS_LCORE} (transmit)")
    if lacking:
        raise RigError(f"{where} lacks {', '.join(lacking)}: rxfan needs lcores 0-15 "
                       f"(receive), {STATISTICS_LCORE} (statistics) and one above "
                       f"{STATISTICS_LCORE} (transmit)")


def check_eal(eal):
    """The caller's lcore set checked, or None when the rig plans them."""
    given = given_set(eal)
    if given is not None:
        check_set(*given)
    return given


def _read_small(path):
    return (read_host_file(path) or "").strip()


def card_node_cpus(eal, root):
    """The CPUs of the NUMA node of the first -a device, or an empty set
    when it has none that sysfs names."""
    for name in allowed_devices(eal):
        address = pci_address(name)
        if address is None:
            continue
        node = _read_small(os.path.join(root, "sys", "bus", "pci", "devices", address,
                                        "numa_node"))
        if not node.isdigit():
            return set()
        cpus = _read_small(os.path.join(root, "sys", "devices", "system", "node",
                                        f"node{node}", "cpulist"))
        try:
            return set(_numbers(cpus, "cpulist")) if cpus else set()
        except RigError:
            return set()
    return set()


def ordered_cpus(usable, node_cpus=()):
    """The usable CPUs, those of the card's node first."""
    node = set(node_cpus)
    return sorted(usable, key=lambda c: (c not in node, c))


def rig_option(cpus):
    """The rig's --lcores for the CPUs in the order to take them: lcore N
    on the N-th when there are 18, else all 18 over all of them."""
    cpus = list(cpus)
    if len(cpus) >= LCORES:
        return "--lcores=" + ",".join(f"{n}@{c}" for n, c in enumerate(cpus[:LCORES]))
    return f"--lcores=(0-{LCORES - 1})@({cpu_list(cpus)})"


def plan_line(cpus):
    """The one line a run on shared CPUs begins with; None with a CPU each."""
    n = len(list(cpus))
    if n >= LCORES:
        return None
    return (f"rig: {n} CPU{'s' * (n != 1)} ({cpu_list(cpus)}) for rxfan's {LCORES} lcores: "
            "they share them, and the closed loop keeps the run correct")
