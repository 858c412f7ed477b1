"""The card stand-in's line-side flows, as it lists them in the run's
directory (line_flows: one record per flow, its forward tuple, as the dump
logs write one), so that the judge knows each line-side tuple in a log for
one the card injected."""

import os

from . import RigError
from .dumplogs import first_bad_record, record_digits
from .facts import RECORD
from .files import read_bounded

LINE_FLOWS = "line_flows"
# Flows the judge reads at most: 65536 flows are 131072 tuples of both
# directions, a few MiB; beyond that (or where an older stand-in listed
# none) the judge accepts any tuple that is not rxfan's on a run with a line
# side and counts it (frame_checks).
MOST_READ = 1 << 16


def read_line_flows(directory, flows):
    """The forward tuples the stand-in listed for its flows, as records
    without their line feeds; None when it listed none. A list that is not
    one well-formed record per flow is refused: the run is not judged."""
    path = os.path.join(directory, LINE_FLOWS)
    try:
        data = read_bounded(path)
    except FileNotFoundError:
        return None
    if len(data) != flows * RECORD:
        raise RigError(f"{path} holds {len(data)} bytes, not the {flows * RECORD} of "
                       f"{flows} line-side flows the card stand-in names: the run is not "
                       "judged")
    bad = first_bad_record(data)
    if bad is not None:
        raise RigError(f"{path}: record {bad + 1} is not 24 lowercase hexadecimal digits and a "
                       "line feed: the run is not judged")
    return record_digits(data, True)
