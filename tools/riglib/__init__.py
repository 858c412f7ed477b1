"""The rig's parts: running rxfan on the card, and judging a run directory."""


import signal


class RigError(Exception):
    """A run that could not be made or judged; the message names what and why."""


def ended(status):
    """How a program ended, as the rig's messages say it: its exit status,
    or the signal that killed it (subprocess's negative status) by name."""
    if status >= 0:
        return f"exit status {status}"
    try:
        return f"killed by {signal.Signals(-status).name}"
    except ValueError:
        return f"killed by signal {-status}"
