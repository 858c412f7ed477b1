"""What the rig needs before it can run anything. From a checkout: Debian's
packages (installed with apt-get when missing and the rig runs as root) and
the build tree (cmake with clang, out of tree); judging needs rsscheck alone,
built without installing anything. RIG_BUILD_DIR names the build tree
(default build/ in the checkout); RIG_NO_BUILD=1 uses it as it is. An
installed rig builds nothing: its programs are installed beside it."""

import fcntl
import glob
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys

from . import RigError
from .files import MiB, open_regular, read_fd, what_it_is

try:
    from .installed import PROGRAM_DIR as INSTALLED_PROGRAM_DIR
except ImportError:  # a checkout: the install writes riglib/installed.py
    INSTALLED_PROGRAM_DIR = None

# Each package, by the file or program that shows it is there.
PACKAGES = [
    ("cmake", lambda: shutil.which("cmake")),
    ("pkg-config", lambda: shutil.which("pkg-config")),
    ("clang", lambda: shutil.which("clang++")),
    ("libclang-rt-14-dev", lambda: glob.glob(
        "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a")),
    ("g++", lambda: shutil.which("g++")),
    ("make", lambda: shutil.which("make")),
    ("libgtest-dev googletest", lambda: os.path.exists("/usr/include/gtest/gtest.h")),
    ("libgmock-dev", lambda: os.path.exists("/usr/include/gmock/gmock.h")),
    ("libdpdk-dev", lambda: shutil.which("pkg-config") and subprocess.run(
        ["pkg-config", "--exists", "libdpdk"]).returncode == 0),
    ("verilator", lambda: shutil.which("verilator")),
    ("binutils", lambda: shutil.which("readelf")),
    ("nlohmann-json3-dev", lambda: os.path.exists("/usr/include/nlohmann/json.hpp")),
    ("python3-matplotlib", lambda: os.path.isdir("/usr/lib/python3/dist-packages/matplotlib")),
    ("python3-pytest", lambda: os.path.isdir("/usr/lib/python3/dist-packages/pytest")),
]
# What rig test needs besides: the page tests render the run's pages in a
# browser, which a run does not need.
TEST_PACKAGES = [
    ("chromium", lambda: shutil.which("chromium")),
]


def missing_packages(tests=False):
    return [name for names, present in PACKAGES + TEST_PACKAGES * tests if not present()
            for name in names.split()]


def apt_install(names):
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    print(f"rig: installing {' '.join(names)}", flush=True)
    for argv, quiet in ((["apt-get", "update", "-qq"], False),
                        (["apt-get", "install", "-y", "-qq", "--no-install-recommends",
                          *names], True)):
        done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL if quiet else None)
        if done.returncode != 0:
            raise RigError(f"{' '.join(argv[:2])} failed with exit status {done.returncode}")


def need_packages(tests=False):
    missing = missing_packages(tests)
    if not missing:
        return
    if os.geteuid() != 0:
        raise RigError(f"missing packages: {' '.join(missing)} (run as root, or install them)")
    apt_install(missing)


def build_dir(top):
    return os.path.abspath(os.environ.get("RIG_BUILD_DIR") or os.path.join(top, "build"))


def no_build():
    value = os.environ.get("RIG_NO_BUILD", "")
    if value not in ("", "0", "1"):
        raise RigError(f"RIG_NO_BUILD={value!r}: expected 0 or 1")
    return value == "1"


def _new_log(path):
    """The build's log, made afresh: never written through a link."""
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
    # Opened by its name, so that the file's name is the path (a failing
    # step reads its tail back by it), yet made new, never through a link.
    return open(path, "w", opener=lambda name, flags: os.open(
        name, flags | os.O_EXCL | os.O_NOFOLLOW, 0o644))


def _step(argv, log):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        log.flush()
        with open(log.name, errors="replace") as f:
            tail = f.read().splitlines()[-20:]
        sys.stderr.write("\n".join(tail) + "\n")
        raise RigError(f"{argv[0]} failed with exit status {done.returncode}; "
                       f"its whole output is in {log.name}")


def _jobs():
    return str(len(os.sched_getaffinity(0)))


def build_all(top, build):
    """Every part with its tests, whatever a former configure of the tree
    chose (rig judge configures rsscheck alone)."""
    os.makedirs(build, exist_ok=True)
    with _new_log(os.path.join(build, "rig-build.log")) as log:
        _step(["cmake", "-S", top, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
               "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++",
               "-DRIG_PARTS=checker;platform;app", "-DRIG_TESTS=ON"], log)
        _step(["cmake", "--build", build, "-j", _jobs()], log)


RTL_LIMIT = 16 * MiB        # an engine's source, far above any one file of RTL
MODULE = re.compile(r"[A-Za-z_][A-Za-z0-9_$]*")


def _read_rtl(path, given):
    """The bytes of the engine's file: a regular file, read without
    blocking and within RTL_LIMIT."""
    try:
        st = os.stat(path)
    except OSError as e:
        raise RigError(f"--rtl {given}: {e.strerror}") from None
    if not stat.S_ISREG(st.st_mode):
        raise RigError(f"--rtl {given} is {what_it_is(path)}, not a Verilog or "
                       "SystemVerilog file")
    if st.st_size > RTL_LIMIT:
        raise RigError(f"--rtl {given} is {st.st_size} bytes, above the rig's bound of "
                       f"{RTL_LIMIT} bytes for one engine's file")
    try:
        fd = open_regular(path, RTL_LIMIT)
    except OSError as e:
        raise RigError(f"--rtl {given}: {e.strerror}") from None
    try:
        return read_fd(fd, path, RTL_LIMIT)
    finally:
        os.close(fd)


def rtl_engine(rtl, rtl_top):
    """The engine's file as an absolute path, its top module (default the
    file's base name, as cmake takes it) and its bytes."""
    path = os.path.abspath(rtl)
    content = _read_rtl(path, rtl)
    module = rtl_top or os.path.basename(path).split(".")[0]
    if not MODULE.fullmatch(module) or not module.isascii():
        raise RigError(f"--rtl {rtl}: its base name {module!r} is not a module name; "
                       "name the top module with --rtl-top")
    return path, module, content


def rtl_build_dir(top, path, module, content):
    """A build tree of the engine's own, keyed by its path, module and
    content, under the rig's build tree: another engine, or this one
    edited, gets another tree, and a tree once built is built again only
    as far as the checkout changed."""
    digest = hashlib.sha256(b"\0".join([path.encode(), module.encode(), content]))
    return os.path.join(build_dir(top), "rtl-engines", f"{module}-{digest.hexdigest()[:16]}")


def build_rtl(top, build, path, module):
    """rxfan, with the stand-in's engine Verilated from the module, and
    rsscheck, in their own tree. The configure lints the module against
    the engine's port contract: a module that does not meet it fails here
    with Verilator's message and the contract's line."""
    os.makedirs(build, exist_ok=True)
    # One build of a tree at a time: another rig on the same engine waits.
    fd = os.open(build, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        with _new_log(os.path.join(build, "rig-build.log")) as log:
            try:
                _step(["cmake", "-S", top, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                       "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++",
                       "-DRIG_PARTS=checker;platform;app", "-DRIG_TESTS=ON",
                       f"-DRIG_RSS_RTL={path}", f"-DRIG_RSS_TOP={module}"], log)
                _step(["cmake", "--build", build, "--target", "rxfan", "rsscheck",
                       "-j", _jobs()], log)
            except RigError as e:
                raise RigError(_engine_refused(log.name) or str(e)) from None
    finally:
        os.close(fd)


def _engine_refused(log_path):
    """The contract check's own line, where it refused the engine."""
    with open(log_path, errors="replace") as f:
        for line in f:
            if "RSS engine RTL: " in line:
                return (line.strip() + f"; the build's whole output is in {log_path}")
    return None


def prepare_rtl(top, rtl, rtl_top):
    """The directory of the programs built with the engine of --rtl: built
    every time (only as far as anything changed), RIG_NO_BUILD=1 or not,
    since that names the checkout's own tree."""
    if INSTALLED_PROGRAM_DIR:
        raise RigError("--rtl builds the card stand-in from a checkout; this rig is "
                       f"installed (programs in {INSTALLED_PROGRAM_DIR}) and has no sources")
    path, module, content = rtl_engine(rtl, rtl_top)
    if not no_build():
        need_packages()
    build = rtl_build_dir(top, path, module, content)
    print(f"rig: building the card stand-in with module {module} of {path} in {build}",
          flush=True)
    build_rtl(top, build, path, module)
    return build


def _missing_for_rsscheck(configured):
    """What building rsscheck needs and this host lacks: cmake, and for a
    tree still to be configured a C compiler and make."""
    missing = [] if shutil.which("cmake") else ["cmake"]
    if not configured:
        if not any(shutil.which(cc) for cc in ("clang", "cc", "gcc")):
            missing.append("a C compiler (clang, cc or gcc)")
        if not shutil.which("make"):
            missing.append("make")
    return missing


def build_rsscheck(top, build):
    """rsscheck alone, in the build tree: built there if the tree is
    configured, else configured for the checker alone (C, no tests), which
    needs no DPDK, no GoogleTest and no root. Installs nothing."""
    configured = os.path.isfile(os.path.join(build, "CMakeCache.txt"))
    missing = _missing_for_rsscheck(configured)
    if missing:
        raise RigError(f"cannot build rsscheck to judge with: missing {', '.join(missing)} "
                       "(install them, or use an installed rig)")
    os.makedirs(build, exist_ok=True)
    with _new_log(os.path.join(build, "rig-build.log")) as log:
        if not configured:
            compiler = ["-DCMAKE_C_COMPILER=clang"] if shutil.which("clang") else []
            _step(["cmake", "-S", top, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                   *compiler, "-DRIG_PARTS=checker", "-DRIG_TESTS=OFF"], log)
        _step(["cmake", "--build", build, "--target", "rsscheck", "-j", _jobs()], log)


def prepare(top, tests=False):
    """The directory of the programs: the build tree, built unless
    RIG_NO_BUILD=1 says to take it as it is; an installed rig's own.
    tests: the test packages are needed too."""
    if INSTALLED_PROGRAM_DIR:
        return INSTALLED_PROGRAM_DIR
    build = build_dir(top)
    if not no_build():
        need_packages(tests)
        build_all(top, build)
    return build


def prepare_tests(top):
    if INSTALLED_PROGRAM_DIR:
        raise RigError("rig test runs the tests of a checkout; this rig is installed "
                       f"(programs in {INSTALLED_PROGRAM_DIR}) and has none")
    return prepare(top, tests=True)


def judging_rsscheck(top):
    """The rsscheck that rig judge runs: an installed rig's own, or the build
    tree's, built alone unless RIG_NO_BUILD=1."""
    if INSTALLED_PROGRAM_DIR:
        return program(INSTALLED_PROGRAM_DIR, "checker/rsscheck")
    build = build_dir(top)
    if not no_build():
        build_rsscheck(top, build)
    return program(build, "checker/rsscheck")


def runs_home(top):
    """Where rig run makes runs/ when no --out is given: the checkout, or
    the current directory for an installed rig."""
    return os.getcwd() if INSTALLED_PROGRAM_DIR else top


def program(build, relative):
    """A program by its path in the build tree (app/rxfan); an installed
    rig's programs lie side by side in its program directory."""
    if INSTALLED_PROGRAM_DIR:
        path = os.path.join(build, os.path.basename(relative))
        if not os.access(path, os.X_OK):
            raise RigError(f"no {os.path.basename(relative)} at {path}: the rig's install "
                           "is incomplete")
        return path
    path = os.path.join(build, relative)
    if not os.access(path, os.X_OK):
        raise RigError(f"no {os.path.basename(relative)} at {path}: {build} is not a built "
                       "tree (build it with tools/rig test, or point RIG_BUILD_DIR at one)")
    return path
