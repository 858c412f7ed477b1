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

PLAN_TIMEOUT_S = 60
# 512 flows of some 90 bytes each.
PLAN_LIMIT = 1 << 20
HEX_WORD_LEN = 8


def _words(value, n, where):
    if not (isinstance(value, list) and len(value) == n and
            all(isinstance(w, str) and len(w) == HEX_WORD_LEN and
                all(c in "0123456789abcdef" for c in w) for w in value)):
        raise RigError(f"{where} is not {n} words of 8 hexadecimal digits: {value!r}")
    return tuple(int(w, 16) for w in value)


def _queue(value, where):
    if not (type(value) is int and 0 <= value < 16):
        raise RigError(f"{where} is not a queue: {value!r}")
    return value


def parse_plan(text, flows, key, hash_len):
    """[(tuple, queue, reverse queue)] of the plan rxfan printed, which must
    be for the flows, key and length asked."""
    try:
        doc = json.loads(text)
    except ValueError as e:
        raise RigError(f"not JSON: {e}") from None
    if not isinstance(doc, dict) or not isinstance(doc.get("flows"), list):
        raise RigError("not an object with a list of flows")
    said = (_words(doc.get("key"), 4, "key"), doc.get("hash_len"), len(doc["flows"]))
    if said != (tuple(key), hash_len, flows):
        raise RigError(f"a plan of {said[2]} flows under key {key_text(said[0])} and hash "
                       f"length {said[1]}, not of {flows} under {key_text(key)} and "
                       f"{hash_len} as asked")
    plan = []
    for i, f in enumerate(doc["flows"]):
        if not isinstance(f, dict):
            raise RigError(f"flows[{i}] is not an object")
        plan.append((_words(f.get("tuple"), 3, f"flows[{i}].tuple"),
                     _queue(f.get("queue"), f"flows[{i}].queue"),
                     _queue(f.get("reverse_queue"), f"flows[{i}].reverse_queue")))
    return plan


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
