"""What the rig writes and what it leaves: a new file is refused over any
name already there, a file put in place whole holds its bytes once it is
renamed, and the watcher of a run kills an rxfan that ignores SIGTERM and
removes the run's files only once rxfan is gone."""

import os
import signal
import subprocess
import sys
import types

import pytest

from riglib import RigError, guard
from riglib.files import NewFile, create_new


@pytest.mark.parametrize("make, what", [
    (lambda p, other: p.write_bytes(b"theirs\n"), "a regular file"),
    (lambda p, other: p.symlink_to(other), "a symbolic link to a regular file"),
    (lambda p, other: p.symlink_to(other.parent / "nothing"), "a symbolic link to nothing"),
])
def test_create_new_refuses_a_name_already_there(tmp_path, make, what):
    other = tmp_path / "other"
    other.write_bytes(b"theirs\n")
    path = tmp_path / "verdict.json"
    make(path, other)
    with pytest.raises(RigError, match=f"{path} is already there \\({what}"):
        os.close(create_new(str(path)))
    assert other.read_bytes() == b"theirs\n"
    assert not (tmp_path / "nothing").exists()


def test_new_file_holds_its_bytes_once_committed(tmp_path):
    path = tmp_path / "verdict.json"
    path.write_bytes(b"older\n")
    with NewFile(str(path)) as f:
        f.file.write(b"whole\n")
        assert path.read_bytes() == b"older\n"
        f.commit()
        # Read while the new file is still open: its bytes are there.
        assert path.read_bytes() == b"whole\n"
    assert path.read_bytes() == b"whole\n"
    assert os.listdir(tmp_path) == ["verdict.json"]


# An rxfan that ignores SIGTERM: only SIGKILL stops it.
STUBBORN_RXFAN = ("import signal, sys, time\n"
                  "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                  "print('ready', flush=True)\n"
                  "time.sleep(120)\n")


def state_of(pid):
    """A process's state as /proc shows it: Z once it has exited and is
    waiting for its parent (this test) to take its status."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def test_watcher_kills_rxfan_then_removes_the_run_files(tmp_path, monkeypatch):
    """The rig ends with rxfan running: the watcher, forked from this test,
    records in a file of its own each wait for rxfan and each removal with
    rxfan's state then."""
    record = tmp_path / "record"
    paths = [tmp_path / "reserve", tmp_path / "runtime"]
    paths[0].write_bytes(b"")
    paths[1].mkdir()
    (paths[1] / "config").write_bytes(b"")
    rxfan = subprocess.Popen([sys.executable, "-c", STUBBORN_RXFAN], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, text=True)
    try:
        assert rxfan.stdout.readline() == "ready\n"

        def note(line):
            with open(record, "a") as f:
                f.write(line + "\n")

        def waiting(*args):
            readable = guard_select(*args)[0]
            note("wait: rxfan gone" if readable else "wait: timed out")
            return readable, [], []

        def removing(path):
            note(f"remove {os.path.basename(path)}: rxfan {state_of(rxfan.pid)}")
            real_remove(path)

        guard_select, real_remove = guard.select.select, guard.remove_path
        monkeypatch.setattr(guard, "select", types.SimpleNamespace(select=waiting))
        monkeypatch.setattr(guard, "remove_path", removing)
        watcher = guard.Guard([str(p) for p in paths])
        watcher.watch(rxfan)
        watcher.close()     # as the rig's end closes it, however the rig ends
        assert record.read_text().splitlines() == [
            "wait: rxfan gone", "remove reserve: rxfan Z", "remove runtime: rxfan Z"]
        assert rxfan.wait(timeout=10) == -signal.SIGKILL
        assert not any(p.exists() for p in paths)
    finally:
        if rxfan.poll() is None:
            rxfan.kill()
            rxfan.wait()
