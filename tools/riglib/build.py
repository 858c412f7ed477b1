"""What the rig needs before it can run anything: Debian's packages
(installed with apt-get when missing and the rig runs as root) and the build
tree (cmake with clang, out of tree). RIG_BUILD_DIR names the build tree
(default build/ in the checkout); RIG_NO_BUILD=1 uses it as it is."""

import glob
import os
import shutil
import subprocess
import sys

from . import RigError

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


def missing_packages():
    return [name for names, present in PACKAGES if not present() for name in names.split()]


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


def need_packages():
    missing = missing_packages()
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


def _step(argv, log):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        log.flush()
        with open(log.name, errors="replace") as f:
            tail = f.read().splitlines()[-20:]
        sys.stderr.write("\n".join(tail) + "\n")
        raise RigError(f"{argv[0]} failed with exit status {done.returncode}; "
                       f"its whole output is in {log.name}")


def build_all(top, build):
    os.makedirs(build, exist_ok=True)
    jobs = str(len(os.sched_getaffinity(0)))
    with open(os.path.join(build, "rig-build.log"), "w") as log:
        _step(["cmake", "-S", top, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
               "-DCMAKE_C_COMPILER=clang", "-DCMAKE_CXX_COMPILER=clang++"], log)
        _step(["cmake", "--build", build, "-j", jobs], log)


def prepare(top):
    """The build tree, built unless RIG_NO_BUILD=1 says to take it as it is."""
    build = build_dir(top)
    if not no_build():
        need_packages()
        build_all(top, build)
    return build


def program(build, relative):
    path = os.path.join(build, relative)
    if not os.access(path, os.X_OK):
        raise RigError(f"no {os.path.basename(relative)} at {path}: {build} is not a built "
                       "tree (build it with tools/rig test, or point RIG_BUILD_DIR at one)")
    return path
