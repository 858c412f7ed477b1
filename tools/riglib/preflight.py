"""What a host must give DPDK before rxfan can run on a real card, checked
before anything is built or started: hugetlbfs mounted and enough free
hugepages for what rxfan reserves (hugepages.py; unless the EAL arguments
say --no-huge), and each PCI device named with -a or --allow
bound to a kernel driver through which DPDK can map it. Every problem found
is said in a line of its own.

The host's view is read under a root directory ("/" on a real host), so
that tests can give a made-up /sys and /proc/meminfo; RIG_TEST_HOST_ROOT
names one for the rig's own tests."""

import os
import re

from . import RigError, hugepages
from .eal import values
from .files import open_regular, read_fd

HOST_ROOT_VARIABLE = "RIG_TEST_HOST_ROOT"
# The kernel drivers under which DPDK's poll-mode drivers reach a PCI
# device from user space. The card's QDMA poll-mode driver is not a
# bifurcated one (it needs the function to itself), so no network
# driver of the kernel's is on the list.
DPDK_DRIVERS = ("vfio-pci", "uio_pci_generic", "igb_uio")
ADVISED_DRIVER = "vfio-pci"
# /proc/meminfo is a few KiB, a sysfs attribute at most a page.
READ_LIMIT = 64 << 10
PCI_ADDRESS = re.compile(r"(?:([0-9a-fA-F]{1,8}):)?([0-9a-fA-F]{2}):([0-9a-fA-F]{2})\.([0-7])")
ALLOW = ("-a", "--allow")


def host_root(env):
    return env.get(HOST_ROOT_VARIABLE) or "/"


def _read(path):
    """A small regular file of the kernel's, never a FIFO or a device that
    someone put in a test tree; None when it is not there."""
    try:
        fd = open_regular(path, READ_LIMIT)
    except FileNotFoundError:
        return None
    try:
        return read_fd(fd, path, READ_LIMIT).decode("ascii", errors="replace")
    finally:
        os.close(fd)


read_host_file = _read


def allowed_devices(eal):
    """The devices the EAL arguments name with -a/--allow, in the forms the
    EAL takes (-a X, -aX, --allow X, --allow=X), each without its devargs
    (",key=value" after the address)."""
    names = []
    for option, value in values(eal, *ALLOW):
        if value is None:
            raise RigError(f"--eal ends in {option} without a device")
        names.append(value.partition(",")[0])
    return names


def pci_address(name):
    """The address as sysfs names the device (0000:03:00.0), or None for a
    name that is not a PCI address: another bus's device, left to DPDK."""
    m = PCI_ADDRESS.fullmatch(name)
    if not m:
        return None
    domain, bus, device, function = m.groups()
    return f"{int(domain or '0', 16):04x}:{bus.lower()}:{device.lower()}.{function}"


def needs_hugepages(eal):
    return "--no-huge" not in eal


def device_problem(root, name):
    """None when the PCI device is bound to one of DPDK_DRIVERS."""
    address = pci_address(name)
    if address is None:
        return None
    device = os.path.join(root, "sys", "bus", "pci", "devices", address)
    if not os.path.isdir(device):
        return (f"device {address} is not on this host (no {device}); name the card's PCI "
                "function with -a (lspci -D lists them)")
    try:
        driver = os.path.basename(os.readlink(os.path.join(device, "driver")))
    except FileNotFoundError:
        return f"device {address} is bound to no driver: bind it to {ADVISED_DRIVER} " \
               "(docs/real-card.md)"
    except OSError as e:
        return f"device {address}: cannot read its driver link: {e.strerror}"
    if driver not in DPDK_DRIVERS:
        return (f"device {address} is bound to {driver}, which DPDK cannot use: bind it to "
                f"{ADVISED_DRIVER} (docs/real-card.md)")
    return None


def check_host(eal, root="/"):
    """Raises RigError with one line per problem (each after the first
    begins "rig: " as the first will when printed)."""
    problems = hugepages.problems(eal, _read, root) if needs_hugepages(eal) else []
    problems += [device_problem(root, name) for name in allowed_devices(eal)]
    problems = [p for p in problems if p]
    if problems:
        raise RigError("\nrig: ".join(problems))
