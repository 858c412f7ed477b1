"""The hugepage memory rxfan reserves on a real card, and whether the host
has it before rxfan starts: hugetlbfs mounted, and enough free pages of
the mounted sizes. The EAL takes pages of every size that has a mount, so
the free pages of those sizes add up; a size without a mount counts for
nothing.

What rxfan reserves, from its fixed sizes (app/rxfan.h, app/capture.h):
the packet pool of 262144 buffers of 2176 bytes of data, each behind a
128-byte rte_mbuf and a 64-byte pool header, with the pool's ring of
2^19 pointers; 16 receive rings and one transmit ring of the port's
descriptors (taken at 64 bytes each, above what drivers keep per
descriptor); the capture's 32 rings of block pointers (its blocks
themselves are in ordinary memory); and room for the EAL's own zones and
the heap's overhead. An -m of the EAL's that asks for more is what the EAL
reserves then."""

import os
import re

from .facts import DEFAULT_RING_ROOM, QUEUES

MiB = 1 << 20
POOL_BUFFERS = 262144
BUFFER_BYTES = 2176 + 128 + 64
POOL_RING_BYTES = (1 << 19) * 8
DESCRIPTOR_BYTES = 64
CAPTURE_RING_BYTES = 2 * QUEUES * (32 * 8 + 192)
EAL_ROOM_BYTES = 64 * MiB
MOUNT_HINT = "mount -t hugetlbfs nodev /dev/hugepages"
PAGE_DIR = re.compile(r"hugepages-(\d+)kB")


def reserved_bytes(eal, descriptors=DEFAULT_RING_ROOM):
    """The hugepage bytes rxfan needs under these EAL arguments."""
    pool = POOL_BUFFERS * BUFFER_BYTES + POOL_RING_BYTES
    rings = (QUEUES + 1) * descriptors * DESCRIPTOR_BYTES
    need = pool + rings + CAPTURE_RING_BYTES + EAL_ROOM_BYTES
    return max(need, _asked_mb(eal) * MiB)


def _asked_mb(eal):
    """-m N (megabytes), as -m N or -mN; 0 when not given."""
    for i, arg in enumerate(eal):
        value = eal[i + 1] if arg == "-m" and i + 1 < len(eal) else \
            arg[2:] if arg.startswith("-m") and arg[2:].isdigit() else None
        if value is not None and value.isdigit():
            return int(value)
    return 0


def _size_text(kib):
    return f"{kib >> 20} GB" if kib >= 1 << 20 else f"{kib >> 10} MB"


def _mb(n):
    return f"{(n + MiB - 1) // MiB} MB"


def mounted_sizes(mounts, default_kib):
    """The page sizes (KiB) that a hugetlbfs mount of /proc/self/mounts serves:
    its pagesize= option, else the default size."""
    sizes = set()
    for line in mounts.splitlines():
        fields = line.split()
        if len(fields) < 4 or fields[2] != "hugetlbfs":
            continue
        m = re.search(r"(?:^|,)pagesize=(\d+)([KMG])", fields[3])
        if m:
            sizes.add(int(m.group(1)) << {"K": 0, "M": 10, "G": 20}[m.group(2)])
        elif default_kib:
            sizes.add(default_kib)
    return sizes


def page_counts(read, root):
    """{size in KiB: (free, total)} of every size under sysfs."""
    base = os.path.join(root, "sys", "kernel", "mm", "hugepages")
    try:
        names = sorted(os.listdir(base))
    except OSError:
        names = []
    counts = {}
    for name in names:
        m = PAGE_DIR.fullmatch(name)
        if not m:
            continue
        numbers = []
        for what in ("free_hugepages", "nr_hugepages"):
            text = (read(os.path.join(base, name, what)) or "").strip()
            numbers.append(int(text) if text.isdigit() else 0)
        counts[int(m.group(1))] = tuple(numbers)
    return counts


def problems(eal, read, root):
    """The lines that say what the host lacks for rxfan's hugepages."""
    meminfo = read(os.path.join(root, "proc", "meminfo")) or ""
    m = re.search(r"^Hugepagesize:\s*(\d+) kB", meminfo, re.M)
    default_kib = int(m.group(1)) if m else 2048
    counts = page_counts(read, root)
    if default_kib not in counts:
        pages = [re.search(rf"^HugePages_{what}:\s*(\d+)", meminfo, re.M)
                 for what in ("Free", "Total")]
        if pages[0]:
            counts[default_kib] = tuple(int(p.group(1)) if p else 0 for p in pages)
    mounts_path = os.path.join(root, "proc", "self", "mounts")
    lines = []
    in_memory = "--in-memory" in eal
    sizes = set(counts) if in_memory else mounted_sizes(read(mounts_path) or "", default_kib)
    if not sizes and not in_memory:
        lines.append(f"no hugetlbfs is mounted (none in {mounts_path}): mount one "
                     f"({MOUNT_HINT}, docs/real-card.md) or pass --no-huge in --eal")
        return lines
    need = reserved_bytes(eal)
    free = sum(counts.get(s, (0, 0))[0] * s * 1024 for s in sizes)
    if free >= need:
        return lines
    seen = ", ".join(f"{counts.get(s, (0, 0))[0]} of {_size_text(s)}" for s in sorted(sizes))
    size = default_kib if default_kib in sizes else min(sizes)
    page = size * 1024
    more = (need - free + page - 1) // page
    nr = counts.get(size, (0, 0))[1] + more
    lines.append(f"rxfan reserves {_mb(need)} of hugepages and {_mb(free)} are free "
                 f"({seen} pages free): reserve {more} more pages of {_size_text(size)} with "
                 f"'echo {nr} > /sys/kernel/mm/hugepages/hugepages-{size}kB/nr_hugepages' "
                 "(docs/real-card.md) or pass --no-huge in --eal")
    return lines
