"""The queues that rxfan's --flows select, worked out before a run with the
rig's own Toeplitz hash, so that a fault the run cannot show is refused
before anything runs. rxfan seeks flow k with its forward direction on
(q0 + k) mod 16 and its reverse on (r0 + k) mod 16, q0 and r0 being the
test flow's two queues, except under a key that parts the two directions
of flows but not the test flow's (docs/rxfan.md); the rig's tests hold
this to rxfan's reports."""

from .facts import DEFAULT_HASH_LEN, DEFAULT_KEY, QUEUES, TEST_FLOW
from .toeplitz import key_value, queue_of, reverse

U64 = (1 << 64) - 1
# rxfan's own: the seed of the stream it probes a key with, and the probes.
PROBE_SEED = 0x6B6579
KEY_PROBES = 256


def _draws(state):
    """rxfan's splitmix64 stream, from its seed."""
    while True:
        state = (state + 0x9E3779B97F4A7C15) & U64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & U64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & U64
        yield z ^ (z >> 31)


def _candidate(r):
    """The flow rxfan makes of one draw: two hosts of 192.168.0.0/16, a
    client port from 1024 up, a server port below 1024."""
    client = 1024 + ((r >> 32) & 0xFFFF) % (65536 - 1024)
    server = 1 + (r >> 48) % 1023
    return (0xC0A80000 | (r & 0xFFFF), 0xC0A80000 | ((r >> 16) & 0xFFFF),
            client << 16 | server)


def key_parts_directions(key, bits):
    """Whether the key sends the two directions of some of rxfan's probe
    flows to different queues, as rxfan asks it."""
    draws = _draws(PROBE_SEED)
    for _ in range(KEY_PROBES):
        t = _candidate(next(draws))
        if queue_of(t, key, bits) != queue_of(reverse(t), key, bits):
            return True
    return False


def flow_queues(flows, key_words=DEFAULT_KEY, hash_len=DEFAULT_HASH_LEN):
    """The queues that rxfan's first flows are sought on, both directions,
    under the key (four words, W0 first) and hash length given. A key under
    which rxfan finds no such flow (an all-zero key sends every frame to
    queue 0) gets flows elsewhere; none of the rig's keys is one."""
    key = key_value(key_words)
    q0 = queue_of(TEST_FLOW, key, hash_len)
    r0 = queue_of(reverse(TEST_FLOW), key, hash_len)
    parted = flows > 1 and q0 == r0 and key_parts_directions(key, hash_len)
    queues = {q0, r0}
    for k in range(1, flows):
        queues.add((q0 + k) % QUEUES)
        if not parted:
            queues.add((r0 + k) % QUEUES)
        elif k < QUEUES:
            queues.add((q0 + k % (QUEUES - 1) + 1) % QUEUES)
        else:
            queues.add((q0 + k + QUEUES // 2) % QUEUES)
    return sorted(queues)
