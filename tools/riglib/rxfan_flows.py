"""rxfan's flow plan, asked of rxfan itself (rxfan -- --print-flows): the
flows a run of --flows N under a key and hash length sends, each with the
queues its two directions select, printed before the EAL starts, with no
card and nothing reserved. The rig uses it before a run, to refuse a fault
that the run's flows cannot show."""

import json
import subprocess

from . import RigError, ended
from .guard import dies_with_rig
from .keys import key_argv, key_text
from .report import REQUIRED, Obj, OneOf, Words, flow_list

PLAN_TIMEOUT_S = 60
# 512 flows of some 90 bytes each.
PLAN_LIMIT = 1 << 20
# The plan: the report's key, hash length and flows.
PLAN = Obj(("key", Words(4), REQUIRED), ("hash_len", OneOf(96, 64), REQUIRED),
           ("flows", flow_list(REQUIRED), REQUIRED))


def parse_plan(text, flows, key, hash_len):
    """[(tuple, queue, reverse queue)] of the plan rxfan printed, which must
    be for the flows, key and length asked."""
    try:
        doc = PLAN.check(json.loads(text), "")
    except ValueError as e:
        raise RigError(f"not JSON: {e}") from None
    said = (doc["key"], doc["hash_len"], len(doc["flows"]))
    if said != (tuple(key), hash_len, flows):
        raise RigError(f"a plan of {said[2]} flows under key {key_text(said[0])} and hash "
                       f"length {said[1]}, not of {flows} under {key_text(key)} and "
                       f"{hash_len} as asked")
    return [(f["tuple"], f["queue"], f["reverse_queue"]) for f in doc["flows"]]


def flow_plan(rxfan, flows, key, hash_len):
    """rxfan's plan for --flows flows under the key (four words, W0 first)
    and hash length; a RigError says why there is none."""
    argv = [rxfan, "--", "--print-flows", "--flows", str(flows), *key_argv(key, hash_len)]
    what = " ".join(argv[1:])
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=PLAN_TIMEOUT_S, preexec_fn=dies_with_rig())
    except subprocess.TimeoutExpired:
        raise RigError(f"rxfan {what} did not end within {PLAN_TIMEOUT_S} s") from None
    except (OSError, subprocess.SubprocessError) as e:
        raise RigError(f"cannot run {rxfan}: {getattr(e, 'strerror', None) or e}") from None
    if done.returncode != 0:
        last = (done.stdout + done.stderr).decode(errors="replace").strip().splitlines()
        raise RigError(f"rxfan {what} ended with {ended(done.returncode)}"
                       + (f": {last[-1]}" if last else ""))
    if len(done.stdout) > PLAN_LIMIT:
        raise RigError(f"rxfan {what} printed more than {PLAN_LIMIT} bytes")
    try:
        return parse_plan(done.stdout.decode("ascii", errors="replace"), flows, key,
                          hash_len)
    except RigError as e:
        raise RigError(f"rxfan {what} printed no plan of its flows: {e}") from None


def flow_queues(rxfan, flows, key, hash_len):
    """The queues that rxfan's flows select, both directions, sorted."""
    return sorted({q for _, forward, back in flow_plan(rxfan, flows, key, hash_len)
                   for q in (forward, back)})
