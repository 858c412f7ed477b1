"""The rig away from a whole build tree. From a checkout, rig judge builds
rsscheck alone (checker only, no tests) in a tree of its own and installs
nothing; without cmake and a compiler it names them. The Debian package made
from this build tree (cpack -G DEB) declares what its programs need, and,
unpacked into a scratch root, its rig judges a recorded run with its own
rsscheck, as the checkout's rig does, with nothing of the checkout on the
path; its rig runs its rxfan on the card stand-in.

The recorded run, tests/data/run-sample, is a run of rxfan for a second
on the stand-in as tools/rig run starts it, closed loop (--idle sleep
--window auto) but without the checking options, with CARDSIM_DUMP_MAX=20
(its report.json, rxfan.out, rxfan.log and dump logs): it passes the
judge as shipped, with no budget given."""

import glob
import os
import re
import shutil
import subprocess

import pytest

from rigtest import TOP, build_tree, rig_env, run_rig, rxfan_lacks

pytestmark = pytest.mark.install

SAMPLE = os.path.join(TOP, "tests", "data", "run-sample")



def as_recorded(_run):
    pass


def misrouted(run):
    """The first record of queue 7 moved to the end of queue 3's log: the
    counts stay within the log cap, the flow is on the wrong queue."""
    with open(run / "dump_log_7", "rb") as f:
        records = f.read()
    (run / "dump_log_7").write_bytes(records[25:])
    with open(run / "dump_log_3", "ab") as f:
        f.write(records[:25])


def real_cards(run):
    """Without the stand-in's rxfan.log: judged as a real card's, whose logs
    have no cap, so 20 records for thousands of frames fail."""
    (run / "rxfan.log").unlink()


# The change made to the recorded run, the judge's exit status, the checks
# that fail, and rsscheck's exit status.
CASES = [
    (as_recorded, 0, set(), 0),
    (misrouted, 1, {"routing", "dump logs"}, 1),
    (real_cards, 1, {"dump logs"}, 0),
]
CASE_IDS = [change.__name__ for change, *_ in CASES]


def recorded_run(parent, change, name="run"):
    run = parent / name
    shutil.copytree(SAMPLE, run)
    change(run)
    return run


def failing_checks(stdout):
    return set(re.findall(r"^([a-z -]+):\s+FAIL", stdout, re.M)) - {"overall"}


# rig judge from a checkout.

def test_judge_builds_rsscheck_alone(tmp_path):
    tree = tmp_path / "build"
    env = rig_env(RIG_BUILD_DIR=str(tree))
    del env["RIG_NO_BUILD"]
    run = recorded_run(tmp_path, as_recorded)
    first = run_rig("judge", run, env=env, timeout=300)
    assert first.returncode == 0, first.stderr
    assert "installing" not in first.stdout + first.stderr
    cache = (tree / "CMakeCache.txt").read_text()
    assert "RIG_PARTS:STRING=checker\n" in cache and "RIG_TESTS:BOOL=OFF\n" in cache
    assert os.access(tree / "checker" / "rsscheck", os.X_OK)
    assert not (tree / "app").exists() and not (tree / "platform").exists()
    # The tree is configured now: judging again only builds the target.
    again = run_rig("judge", run, env=env, timeout=300)
    assert (again.returncode, again.stdout) == (0, first.stdout)
    assert "Configuring" not in (tree / "rig-build.log").read_text()


def test_judge_names_what_it_lacks(tmp_path):
    tree = tmp_path / "build"
    (tmp_path / "bin").mkdir()
    env = rig_env(RIG_BUILD_DIR=str(tree), PATH=str(tmp_path / "bin"))
    del env["RIG_NO_BUILD"]
    done = run_rig("judge", recorded_run(tmp_path, as_recorded), env=env, timeout=60)
    assert (done.returncode, done.stdout) == (2, "")
    assert done.stderr == ("rig: cannot build rsscheck to judge with: missing cmake, a C "
                           "compiler (clang, cc or gcc), make (install them, or use an "
                           "installed rig)\n")
    assert not tree.exists()


# The package.

@pytest.fixture(scope="module")
def package(tmp_path_factory):
    """The .deb made from this build tree and the root it is unpacked in."""
    work = tmp_path_factory.mktemp("package")
    config = os.path.join(build_tree(), "CPackConfig.cmake")
    done = subprocess.run(["cpack", "--config", config, "-G", "DEB", "-B", str(work)],
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stdout + done.stderr
    [deb] = glob.glob(str(work / "*.deb"))
    root = work / "root"
    subprocess.run(["dpkg-deb", "-x", deb, str(root)], check=True, timeout=60)
    return deb, root


def run_installed(root, program, *args, cwd, home, timeout=300):
    """A program of the unpacked package, with nothing of the checkout in its
    environment, and a build tree named that an installed rig must ignore."""
    home.mkdir(exist_ok=True)
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8", "HOME": str(home),
           "RIG_BUILD_DIR": "/nonexistent/build"}
    return subprocess.run([str(root / "usr" / "bin" / program), *map(str, args)], cwd=cwd,
                          env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          timeout=timeout)


def deb_field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.strip()


def depends(deb):
    return {re.sub(r"\s*\(.*\)", "", d).strip() for d in deb_field(deb, "Depends").split(",")}


def needed_packages(binary):
    """The Debian packages that hold the shared libraries binary needs, as
    the dynamic loader finds them (of this host's architecture)."""
    dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True,
                             check=True).stdout
    loaded = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    owners = set()
    for lib in re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic):
        path = re.search(rf"^\s*{re.escape(lib)} => (\S+)", loaded, re.M)
        assert path, f"{binary} needs {lib}, which the loader does not find"
        arch_dir = os.path.basename(os.path.dirname(path.group(1)))
        found = subprocess.run(["dpkg", "-S", f"*/{arch_dir}/{lib}"], capture_output=True,
                               text=True)
        assert found.returncode == 0, f"{binary} needs {lib}, which no package holds"
        owners |= {line.split(":")[0] for line in found.stdout.splitlines()}
    return owners


def test_package_name_version_and_files(package):
    deb, root = package
    assert (deb_field(deb, "Package"), deb_field(deb, "Version")) == ("rxfan-rig", "1.0.0")
    files = {os.path.relpath(os.path.join(d, f), root)
             for d, _, names in os.walk(root) for f in names}
    riglib = {"usr/share/rxfan-rig/riglib/" + os.path.basename(p)
              for p in glob.glob(os.path.join(TOP, "tools", "riglib", "*.py"))}
    assert files == {"usr/bin/rig", "usr/bin/rxfan", "usr/bin/rsscheck",
                     "usr/share/man/man1/rig.1", "usr/share/man/man1/rxfan.1",
                     "usr/share/man/man1/rsscheck.1",
                     "usr/share/rxfan-rig/riglib/installed.py", *riglib}


def test_package_depends_on_what_its_programs_need(package):
    deb, root = package
    declared = depends(deb)
    for program in ("rxfan", "rsscheck"):
        missing = needed_packages(str(root / "usr" / "bin" / program)) - declared
        assert not missing, f"{program} needs {sorted(missing)}, not in Depends: {declared}"
    # What nothing links but the run needs: the rig's Python, and the
    # drivers DPDK loads for the packet pool and the stand-in's port.
    assert {"python3", "python3-matplotlib", "librte-mempool-ring23", "librte-net-null23",
            "librte-bus-vdev23"} <= declared


@pytest.mark.parametrize("change, status, failing, _rsscheck", CASES, ids=CASE_IDS)
def test_installed_rig_judges_as_the_checkouts(package, tmp_path, change, status, failing,
                                               _rsscheck):
    _, root = package
    installed_run = recorded_run(tmp_path, change, "installed")
    checkout_run = recorded_run(tmp_path, change, "checkout")
    done = run_installed(root, "rig", "judge", installed_run, cwd=tmp_path,
                         home=tmp_path / "home")
    assert done.returncode == status, done.stderr
    assert failing_checks(done.stdout) == failing
    assert done.stderr == ""
    checkout = run_rig("judge", checkout_run)
    assert done.stdout == checkout.stdout.replace(str(checkout_run), str(installed_run))
    assert (installed_run / "verdict.json").is_file()
    assert (installed_run / "rsscheck.out").read_text() != ""
    # Nothing was written beside the installed programs.
    assert not glob.glob(str(root / "**" / "__pycache__"), recursive=True)


@pytest.mark.parametrize("change, _status, _failing, rsscheck_status", CASES, ids=CASE_IDS)
def test_installed_rsscheck(package, tmp_path, change, _status, _failing, rsscheck_status):
    _, root = package
    run = recorded_run(tmp_path, change)
    done = run_installed(root, "rsscheck", cwd=run, home=tmp_path / "home")
    assert done.returncode == rsscheck_status
    verdict = "success" if rsscheck_status == 0 else "fail"
    assert done.stdout.endswith(f"[Overall] test {verdict}!\n")
    assert len(re.findall(r"^queue +\d+'s test result", done.stdout, re.M)) == 16


def test_installed_rig_has_no_tests(package, tmp_path):
    _, root = package
    done = run_installed(root, "rig", "test", cwd=tmp_path, home=tmp_path / "home")
    assert done.returncode == 2
    assert done.stderr == (f"rig: rig test runs the tests of a checkout; this rig is installed "
                           f"(programs in {root}/usr/bin) and has none\n")


@pytest.mark.card_run
@pytest.mark.skipif(bool(rxfan_lacks()), reason=f"the built rxfan has no "
                    f"{', '.join(rxfan_lacks())}, which the rig gives it")
def test_installed_rig_runs_its_rxfan(package, tmp_path):
    """No --out: the run goes to runs/ in the current directory."""
    _, root = package
    done = run_installed(root, "rig", "run", "--seconds", 1,
                         cwd=tmp_path, home=tmp_path / "home", timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    [run] = glob.glob(str(tmp_path / "runs" / "*"))
    command = open(os.path.join(run, "rxfan.command")).read()
    assert f" {root}/usr/bin/rxfan " in command
    assert re.search(r"^overall:\s+pass", done.stdout, re.M)
