"""The rig's parts: running rxfan on the card, and judging a run directory."""


class RigError(Exception):
    """A run that could not be made or judged; the message names what and why."""
