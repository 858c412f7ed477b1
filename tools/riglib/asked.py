"""What a command's options ask of a run, read from the parsed command
line: how rxfan sends, the card stand-in's fault and engine, and whether a
fault can show under the run's flows at all."""

from . import RigError
from .facts import DEFAULT_HASH_LEN, DEFAULT_KEY, DEFAULT_WINDOW
from .rxfan_flows import flow_queues
from .keys import key_text


def traffic_of(args):
    """(idle, window, rate) of the run: a paced run is open loop unless
    --window is given too; every other run closed loop with rxfan's own
    window unless told otherwise."""
    rate = getattr(args, "rate", None)
    given = getattr(args, "window", None)
    if given is None:
        given = 0 if rate else DEFAULT_WINDOW
    return args.idle, given, rate


def fault_of(args):
    """The stand-in's fault: rig run's --fault, --misroute or --stall; the
    other commands' --fault alone."""
    if getattr(args, "misroute", None) is not None:
        return f"misroute:{args.misroute}"
    if getattr(args, "stall", False):
        return "stall"
    return args.fault


def engine_of(args):
    """The stand-in's RSS engine that the run asks for: its Verilated RTL
    with --rtl, else its model (the stand-in's default, asked for by
    naming none)."""
    return "rtl" if args.rtl else None


def run_with(flows, key, hash_len):
    """The options of a run that its flows' queues depend on, as given."""
    given = f"--flows {flows}"
    if key != DEFAULT_KEY:
        given += f" --key {key_text(key)}"
    if hash_len != DEFAULT_HASH_LEN:
        given += f" --hash-len {hash_len}"
    return given


def dead_queue_hidden(rxfan, fault, flows, key=DEFAULT_KEY, hash_len=DEFAULT_HASH_LEN):
    """The queues the run's flows select, as rxfan plans them, when the
    fault is a dead queue that none of them selects, else None."""
    name, _, arg = (fault or "").partition(":")
    if name != "dead-queue":
        return None
    queues = flow_queues(rxfan, flows, key, hash_len)
    return None if int(arg) in queues else queues


def check_fault_shows(rxfan, fault, flows, key=DEFAULT_KEY, hash_len=DEFAULT_HASH_LEN):
    """A dead queue that none of the run's flows selects receives nothing
    either way, and the run would pass a faulty card."""
    queues = dead_queue_hidden(rxfan, fault, flows, key, hash_len)
    if queues is not None:
        listed = ", ".join(map(str, queues))
        raise RigError(f"--fault {fault} cannot show with {run_with(flows, key, hash_len)}: "
                       f"rxfan's flows select only queue{'s' * (len(queues) > 1)} {listed}")
