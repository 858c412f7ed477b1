"""The card's side of the verdict where the run's directory does not say
it: a real card writes no line of the card stand-in's, so its rings hold
the receive descriptors that rxfan's report gives (port.nb_rxd), its logs
have no cap and it has no line side. The judge's --ring-room and
--line-side stand over whatever the directory says."""

from dataclasses import replace

RING_ROOM_OPTION = "--ring-room"


def stand_in_attached(log):
    # Only the stand-in's attach line sets a dump-log cap (0 for logs off).
    return log.dump_cap is not None


def card_side(log, report):
    """What the checks take of the card: the stand-in's lines in log, or,
    from a log without them (or none: CardLog()), a real card's."""
    if stand_in_attached(log) or report.nb_rxd is None:
        return log
    return replace(log, ring_room=report.nb_rxd,
                   ring_room_from=f"the report's {report.nb_rxd} receive descriptors "
                                  "(port.nb_rxd)")


def overridden(log, ring_room=None, line_side=None):
    """log with the judge's options in place of what it says."""
    if ring_room is not None:
        log = replace(log, ring_room=ring_room, ring_room_from=RING_ROOM_OPTION)
    if line_side is not None:
        log = replace(log, line_low=line_side[0], line_high=line_side[1])
    return log
