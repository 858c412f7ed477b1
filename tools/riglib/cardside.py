"""The judge's --ring-room and --line-side: what the checks take of the
card, said on the command line, standing over whatever the run's directory
says (the stand-in's lines, or a real card's report)."""

from dataclasses import replace

RING_ROOM_OPTION = "--ring-room"


def overridden(log, ring_room=None, line_side=None):
    """log (a runlog.CardLog) with the judge's options in place of what it
    says; line_side is (LOW, HIGH)."""
    if ring_room is not None:
        log = replace(log, ring_room=ring_room, ring_room_from=RING_ROOM_OPTION)
    if line_side is not None:
        log = replace(log, line_low=line_side[0], line_high=line_side[1])
    return log
