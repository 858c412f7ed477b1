"""Reading the 16 dump logs as the verdict sees them: how many whole records
each holds and whether every record is well formed (24 lowercase hexadecimal
digits and a line feed). Stricter than rsscheck's decoding on purpose: a
damaged record must fail the run even where rsscheck reads past it."""

import os
from dataclasses import dataclass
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


def _bad_in(chunk):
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


def scan_log(path, queue):
    scan = LogScan(queue)
    carry = b""
    try:
        with open(open_regular(path), "rb") as f:
            while True:
                chunk = f.read(CHUNK)
                if not chunk:
                    break
                data = carry + chunk
                whole = len(data) - len(data) % RECORD
                if scan.bad_record is None:
                    bad = _bad_in(data[:whole])
                    if bad is not None:
                        scan.bad_record = scan.records + bad
                scan.records += whole // RECORD
                carry = data[whole:]
    except FileNotFoundError:
        scan.exists = False
    except OSError as e:
        scan.error = f"{e.strerror} after {scan.records} records"
    scan.partial = len(carry)
    return scan


def scan_logs(directory):
    return [scan_log(os.path.join(directory, f"dump_log_{q}"), q) for q in range(QUEUES)]
