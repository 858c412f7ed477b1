"""The card's side of the verdict when the run's directory cannot or must
not say it: a real card's, which writes no line of the card stand-in's
(rings of the report's receive descriptors, no dump-log cap, no line side),
and the judge's --ring-room and --line-side, which stand over whatever the
directory says."""

from dataclasses import replace

from .runlog import CardLog

RING_ROOM_OPTION = "--ring-room"


def real_card_log(report):
    log = CardLog()
    if report.nb_rxd is not None:
        log.ring_room = report.nb_rxd
        log.ring_room_from = f"the report's {report.nb_rxd} receive descriptors (port.nb_rxd)"
    return log


def overridden(log, ring_room=None, line_side=None):
    """log with the judge's options in place of what it says."""
    if ring_room is not None:
        log = replace(log, ring_room=ring_room, ring_room_from=RING_ROOM_OPTION)
    if line_side is not None:
        log = replace(log, line_low=line_side[0], line_high=line_side[1])
    return log
