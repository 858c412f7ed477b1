"""What keeps a run from outliving the rig, however the rig ends, SIGKILL
included, which no handler of its own can catch:

- every program the rig starts gets SIGKILL from the kernel when the rig
  dies (PR_SET_PDEATHSIG, set in the child before it runs the program);
- a watcher, forked from the rig before the run begins, holds one end of a
  socket pair whose other end only the rig holds. When the rig's end closes,
  as it does when the rig ends by any means, the watcher kills rxfan (through
  a pidfd, so never another process that took its id), waits for it to be
  gone and removes what the run leaves outside its report: the reserve files
  and DPDK's runtime directory. Then it exits. A rig that ends normally has
  removed them itself, and waits for the watcher.

The watcher runs in a session of its own, so that a signal to the rig's
process group cannot take it with the rig, and holds no other file of the
rig's: its standard streams go to /dev/null."""

import ctypes
import os
import select
import signal
import socket

PR_SET_PDEATHSIG = 1
RXFAN_GONE_S = 10      # an rxfan killed outright frees its 2 GB in well under that
_libc = ctypes.CDLL(None, use_errno=True)


def dies_with_rig():
    """A preexec_fn for subprocess: the child gets SIGKILL when the rig dies,
    and dies at once should the rig have died before that took effect."""
    rig = os.getpid()

    def preexec():
        if _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0) != 0:
            e = ctypes.get_errno()
            raise OSError(e, f"prctl(PR_SET_PDEATHSIG): {os.strerror(e)}")
        if os.getppid() != rig:
            os.kill(os.getpid(), signal.SIGKILL)
    return preexec


def remove_path(path):
    """Removes a file, or a directory with the files in it (DPDK's runtime
    directory holds no directories); unlink never follows a link."""
    try:
        os.unlink(path)
        return
    except IsADirectoryError:
        pass
    except FileNotFoundError:
        return
    try:
        with os.scandir(path) as entries:
            for entry in entries:
                if not entry.is_dir(follow_symlinks=False):
                    os.unlink(entry.path)
        os.rmdir(path)
    except FileNotFoundError:
        pass


def _watch(sock, paths):
    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)
    os.setsid()
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    pidfd = None
    while True:
        msg, fds, _, _ = socket.recv_fds(sock, 64, 1)
        if fds:
            pidfd = fds[0]
        if not msg:
            break       # the rig's end closed: the rig has ended, one way or another
    if pidfd is not None:
        try:
            signal.pidfd_send_signal(pidfd, signal.SIGKILL)
        except ProcessLookupError:
            pass        # rxfan had ended and been waited for
        select.select([pidfd], [], [], RXFAN_GONE_S)
    for path in paths:
        remove_path(path)


class Guard:
    """The watcher of one run, over the paths it is to remove."""

    def __init__(self, paths):
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                ours.close()
                _watch(theirs, paths)
                status = 0
            finally:
                os._exit(status)
        theirs.close()
        self.sock, self.pid = ours, pid

    def watch(self, proc):
        """rxfan, as a pidfd that the watcher signals should the rig die."""
        pidfd = os.pidfd_open(proc.pid)
        try:
            socket.send_fds(self.sock, [b"rxfan"], [pidfd])
        finally:
            os.close(pidfd)

    def close(self):
        """The rig's normal end: the watcher finds nothing left to do."""
        if self.sock is None:
            return
        self.sock.close()
        self.sock = None
        os.waitpid(self.pid, 0)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
