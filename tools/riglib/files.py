"""The rig's file access in a run directory. The rig runs as root on
directories that others may have filled, so it writes a file only as a new
one, never through a name that is already there, and reads only regular
files of a bounded size, opened so that a FIFO or a device cannot block it.

Reads follow symbolic links, as rsscheck's do: a dump log linked in from
elsewhere is still a dump log. Writes never do."""

import os
import stat
import tempfile

from . import RigError

KiB, MiB = 1 << 10, 1 << 20

# What each file the rig reads may hold at most, well above what the
# longest run leaves: a report of 512 flows is some 60 KiB; rxfan.out
# grows by a screen of about 1.3 KiB a period, some 110 MiB over the
# longest run (86400 s, one screen a second); DPDK's log and rsscheck's
# output are a few KiB. The dump logs are streamed through a fixed buffer
# and have no bound.
READ_LIMITS = {
    "report.json": 4 * MiB,
    "rxfan.out": 256 * MiB,
    "rxfan.log": 64 * MiB,
    "rsscheck.out": 1 * MiB,
    # For the run's page: rxfan's command line.
    "rxfan.command": 1 * MiB,
    # The stand-in's line-side flows, read up to 65536 of 25 bytes each.
    "line_flows": 2 * MiB,
}

KINDS = (
    (stat.S_ISREG, "a regular file"),
    (stat.S_ISDIR, "a directory"),
    (stat.S_ISFIFO, "a FIFO"),
    (stat.S_ISCHR, "a character device"),
    (stat.S_ISBLK, "a block device"),
    (stat.S_ISSOCK, "a socket"),
    (stat.S_ISLNK, "a symbolic link"),
)


def _kind(mode):
    return next((name for test, name in KINDS if test(mode)), "not a regular file")


def what_it_is(path):
    """What stands at path when it is not a regular file: "a FIFO", or "a
    symbolic link to a character device (/dev/zero)"."""
    try:
        st = os.lstat(path)
    except OSError as e:
        return f"unreadable ({e.strerror})"
    if not stat.S_ISLNK(st.st_mode):
        return _kind(st.st_mode)
    try:
        target = os.readlink(path)
        return f"a symbolic link to {_kind(os.stat(path).st_mode)} ({target})"
    except OSError:
        return "a symbolic link to nothing"


def _not_judged(path, what):
    return RigError(f"{path} is {what}: the run is not judged")


def open_regular(path, limit=None):
    """A read-only descriptor of path, a regular file of at most limit
    bytes (None: any size). Anything else is refused before it is opened
    (opening a device may act on it), and again after the open, which does
    not block, in case the name was replaced in between. FileNotFoundError
    is left to the caller."""
    st = os.stat(path)
    if not stat.S_ISREG(st.st_mode):
        raise _not_judged(path, what_it_is(path))
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    try:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            raise _not_judged(path, _kind(st.st_mode))
        if limit is not None and st.st_size > limit:
            raise _not_judged(path, f"{st.st_size} bytes, above the rig's bound of "
                                    f"{limit} bytes for it")
        os.set_blocking(fd, True)
    except BaseException:
        os.close(fd)
        raise
    return fd


def read_fd(fd, path, limit):
    """All of an open file, refused should it have grown past limit."""
    chunks, size = [], 0
    while size <= limit:
        chunk = os.read(fd, min(limit + 1 - size, 4 * MiB))
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)
        size += len(chunk)
    raise _not_judged(path, f"above the rig's bound of {limit} bytes for it")


def read_bounded(path):
    """The whole of one of the run's files named in READ_LIMITS."""
    limit = READ_LIMITS[os.path.basename(path)]
    fd = open_regular(path, limit)
    try:
        return read_fd(fd, path, limit)
    finally:
        os.close(fd)


def create_new(path, access=os.O_WRONLY):
    """A new file at path, open for writing (access O_WRONLY or O_RDWR). A
    name already there, a link included, is refused: nothing is written
    through it."""
    try:
        return os.open(path, access | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC,
                       0o666)
    except FileExistsError:
        raise RigError(f"{path} is already there ({what_it_is(path)}); the rig writes "
                       "only files of its own") from None


def check_replaceable(path):
    """A name that the rig is to write anew must be free or a regular file
    (which the rename then replaces). A link, a FIFO or a directory in its
    place is refused, before anything is written."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return
    if not stat.S_ISREG(st.st_mode):
        raise RigError(f"{path} is {what_it_is(path)}; the rig replaces only regular "
                       "files: the run is not judged")


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


class NewFile:
    """A file put in place whole: written to a new temporary file beside
    path (made by mkstemp, so never through a link), then renamed over
    path, so that no reader sees half of it and a link at path is replaced
    rather than followed. Removed if anything fails before the rename."""

    def __init__(self, path):
        self.path = path
        directory, name = os.path.split(path)
        self.fd, self.tmp = tempfile.mkstemp(prefix=f".{name}.", dir=directory or ".")
        self.file = os.fdopen(self.fd, "w+b")
        try:
            # mkstemp's file is private; these are as any new file of the rig.
            os.fchmod(self.fd, 0o666 & ~_umask())
        except BaseException:
            self.__exit__(OSError)
            raise

    def __enter__(self):
        return self

    def commit(self):
        self.file.flush()
        os.replace(self.tmp, self.path)
        self.tmp = None

    def __exit__(self, kind, *_):
        if kind is None and self.tmp is not None:
            self.commit()
        self.file.close()
        if self.tmp is not None:
            try:
                os.unlink(self.tmp)
            except OSError:
                pass
        return False


def write_file(path, data):
    with NewFile(path) as f:
        f.file.write(data if isinstance(data, bytes) else data.encode("utf-8"))
