"""Reading the 16 dump logs as the verdict sees them: how many whole records
each holds and whether every record is well formed (24 lowercase hexadecimal
digits and a line feed), and, given the tuples the run sent, which of them
each log holds and how many of its records are none of them. Stricter than
rsscheck's decoding on purpose: a damaged record must fail the run even
where rsscheck reads past it."""

import os
from dataclasses import dataclass, field
from typing import Optional

from .facts import QUEUES, RECORD, RECORD_DIGITS
from .files import open_regular

# Whole records per read, so no record spans two reads; a log is streamed
# through this buffer whatever its size. A log that is not a regular file is
# refused before it is read (files.open_regular): the run is then not judged.
CHUNK = RECORD * 65536


@dataclass
class LogScan:
    queue: int
    exists: bool = True
    records: int = 0                 # whole records
    partial: int = 0                 # bytes of a record cut short at the end
    bad_record: Optional[int] = None  # index of the first malformed record
    error: Optional[str] = None      # the log could not be read
    # With the tuples sent (scan_log's known): those the log holds, and its
    # records of any other tuple, with the first of them (index, record).
    seen: set = field(default_factory=set)
    foreign: int = 0
    first_foreign: Optional[tuple] = None
    # The file read (device, inode, size, mtime), and where: a log whose
    # identity changes before the judge is done with it is refused.
    identity: Optional[tuple] = None
    path: Optional[str] = None


def first_bad_record(chunk):
    """Index of the first malformed record of a chunk of whole records, or None."""
    ends = chunk[RECORD - 1::RECORD]
    digits_ok = not chunk.translate(None, RECORD_DIGITS + b"\n")
    if ends.count(b"\n") == len(ends) and chunk.count(b"\n") == len(ends) and digits_ok:
        return None
    for i in range(len(chunk) // RECORD):
        rec = chunk[i * RECORD:(i + 1) * RECORD]
        if rec[-1:] != b"\n" or rec[:-1].translate(None, RECORD_DIGITS):
            return i
    return None


def record_digits(chunk, well_formed):
    """The 24 digits of each record of a chunk of whole records."""
    if well_formed:
        records = chunk.split(b"\n")
        records.pop()
        return records
    return [chunk[i:i + RECORD - 1] for i in range(0, len(chunk), RECORD)]


def _tally(scan, chunk, well_formed, known):
    """Sorts a chunk's records into tuples sent and others; a set of the
    chunk's records first, so that a log of the few flows sent costs one
    pass in C."""
    records = record_digits(chunk, well_formed)
    distinct = set(records)
    scan.seen |= distinct & known
    other = distinct - known
    if other:
        at = [i for i, r in enumerate(records) if r in other]
        if scan.first_foreign is None:
            scan.first_foreign = (scan.records + at[0], records[at[0]].decode("ascii", "replace"))
        scan.foreign += len(at)


def scan_log(path, queue, known=None):
    """known: the records (24 digits, as bytes) of every tuple sent, to
    tally the log's tuples against; None: no tally."""
    scan = LogScan(queue, path=os.fspath(path))
    carry = b""
    try:
        with open(open_regular(path), "rb") as f:
            scan.identity = identity_of(os.fstat(f.fileno()))
            while True:
                chunk = f.read(CHUNK)
                if not chunk:
                    break
                data = carry + chunk
                whole = len(data) - len(data) % RECORD
                bad = first_bad_record(data[:whole])
                if scan.bad_record is None and bad is not None:
                    scan.bad_record = scan.records + bad
                if known is not None:
                    _tally(scan, data[:whole], bad is None, known)
                scan.records += whole // RECORD
                carry = data[whole:]
    except FileNotFoundError:
        scan.exists = False
    except OSError as e:
        scan.error = f"{e.strerror} after {scan.records} records"
    scan.partial = len(carry)
    return scan


def identity_of(st):
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


def changed_logs(scans):
    """The logs read whose file is not, or no longer, the one scanned: what
    each is now, for the judge to refuse them."""
    changed = []
    for s in scans:
        if s.identity is None:
            continue
        try:
            now = identity_of(os.stat(s.path, follow_symlinks=False))
        except FileNotFoundError:
            now = None
        if now != s.identity:
            what = "removed" if now is None else (
                f"{s.identity[2]} bytes then, {now[2]} now" if now[2] != s.identity[2]
                else "another file or rewritten")
            changed.append(f"{s.path} ({what})")
    return changed


def scan_logs(directory, known=None):
    return [scan_log(os.path.join(directory, f"dump_log_{q}"), q, known) for q in range(QUEUES)]


def record_of(words):
    """A tuple's record as a log holds it, without its line feed."""
    return b"%08x%08x%08x" % tuple(words)


def _tuple_text(record):
    """A record's three words as the verdict names a tuple."""
    text = record.decode("ascii", "replace")
    return " ".join(text[i:i + 8] for i in range(0, RECORD - 1, 8))


def first_difference(host_path, card_path, records):
    """The first of the first `records` records in which the host's log and
    the card's differ: (index, host's record, card's record), or None. Both
    are streamed in step, so a long pair of logs costs two buffers. A log
    that cannot be read is the other checks' to say; it ends the compare."""
    try:
        with open(open_regular(host_path), "rb") as host, \
                open(open_regular(card_path), "rb") as card:
            done = 0
            while done < records:
                want = min(records - done, CHUNK // RECORD) * RECORD
                a, b = host.read(want), card.read(want)
                if a != b:
                    n = min(len(a), len(b)) // RECORD
                    at = next((i for i in range(n) if a[i * RECORD:(i + 1) * RECORD] !=
                               b[i * RECORD:(i + 1) * RECORD]), n)
                    if at == n:
                        return None
                    return (done + at, a[at * RECORD:(at + 1) * RECORD - 1],
                            b[at * RECORD:(at + 1) * RECORD - 1])
                if len(a) < want:
                    return None
                done += len(a) // RECORD
    except OSError:
        return None
    return None


def log_differences(host_dir, card_dir, host_scans, card_scans):
    """Per queue, where the host's log and the card's first differ, up to
    the shorter of the two: {queue: what differs}."""
    found = {}
    for h, c in zip(host_scans, card_scans):
        if not (h.exists and c.exists) or h.error or c.error:
            continue
        diff = first_difference(os.path.join(host_dir, f"dump_log_{h.queue}"),
                                os.path.join(card_dir, f"dump_log_{c.queue}"),
                                min(h.records, c.records))
        if diff is not None:
            at, host_rec, card_rec = diff
            found[h.queue] = (f"dump_log_{h.queue}: record {at} differs from the host's: "
                              f"host ({_tuple_text(host_rec)}), card ({_tuple_text(card_rec)})")
    return found
