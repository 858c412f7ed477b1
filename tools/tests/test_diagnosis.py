"""The diagnosis of a wrong hash on the failing frames each faulty card gives
rxfan's recorded flows (tests/data/run-sample): the stand-in's faults and
the RTL fixtures', each under a key and length that show it, named by what
it does; with the reported hash (rxfan's check) and with the queue alone
(rsscheck's records). The cards below are written from what each fault is
said to do, not from the diagnosis's own models."""

import json
import os

import pytest

from riglib.diagnosis import NONE_FOUND, Frame, diagnose, rsscheck_frames
from riglib.facts import DEFAULT_KEY, TEST_FLOW
from riglib.suite import SECOND_SYMMETRIC_KEY, VERIFICATION_KEY
from riglib.toeplitz import key_value, reverse, toeplitz
from rigtest import TOP

with open(os.path.join(TOP, "tests", "data", "run-sample", "report.json")) as f:
    FLOWS = [tuple(int(w, 16) for w in fl["tuple"]) for fl in json.load(f)["flows"]]


def right(t, key, n):
    return toeplitz(t, key_value(key), n)


def bits_reversed(key):
    v = int(f"{key_value(key):0128b}"[::-1], 2)
    return [v >> s & 0xFFFFFFFF for s in (96, 64, 32, 0)]


def bswap(w):
    return int.from_bytes(w.to_bytes(4, "little"), "big")


# Each faulty card as (tuple, key, length) -> (hash it reports, queue it
# delivers to).
def hashing(f):
    return lambda t, k, n: (f(t, k, n), f(t, k, n) & 15)


CARDS = {
    "addr-only": hashing(lambda t, k, n: right(t, k, 64)),
    "default-key": hashing(lambda t, k, n: right(t, VERIFICATION_KEY, n)),
    "fixed-key": hashing(lambda t, k, n: right(t, DEFAULT_KEY, n)),
    "key-order": hashing(lambda t, k, n: right(t, k[::-1], n)),
    "key-word0": hashing(lambda t, k, n: right(t, [k[0]] * 4, n)),
    "fixed-len": hashing(lambda t, k, n: right(t, k, 96)),
    "misroute:1": lambda t, k, n: (right(t, k, n), (right(t, k, n) + 1) & 15),
    "bad-hash:1": lambda t, k, n: (right(t, k, n) ^ 0x80000000, right(t, k, n) & 15),
    "fault_key_reversed": hashing(lambda t, k, n: right(t, bits_reversed(k), n)),
    "fault_tuple_byte_order": hashing(lambda t, k, n: right(tuple(map(bswap, t)), k, n)),
    "last bit dropped": hashing(lambda t, k, n: right((t[0], t[1], t[2] & ~1), k, n)),
    "ports swapped": hashing(lambda t, k, n: right((t[0], t[1], t[2] << 16 & 0xFFFF0000 |
                                                    t[2] >> 16), k, n)),
    "bits 3 and 41 turned over": hashing(lambda t, k, n: right(
        (t[0] ^ 1 << 28, t[1] ^ 1 << 22, t[2]), k, n)),
    # A hash unrelated to the tuple's bits.
    "garbage": hashing(lambda t, k, n: (t[0] * 2654435761 ^ t[2]) & 0xFFFFFFFF),
}


def seen_frames(card, key, n, with_hash=True):
    """The first frame of each queue that rxfan's check (with_hash) or
    rsscheck (the queue alone) fails, and the records the logs hold on
    their right queue, both directions of every flow."""
    first, passing = {}, []
    for t in FLOWS:
        for words in (t, reverse(t)):
            h, q = card(words, key, n)
            good = {right(words, key, n) & 15, right(reverse(words), key, n) & 15}
            wrong = q not in good or (with_hash and h != right(words, key, n))
            if wrong and q not in first:
                first[q] = Frame(words, q, h if with_hash else None)
            elif q in good:
                passing.append(Frame(words, q))
    return list(first.values()), passing


BIT_95 = ("input bit 95 (word 2, bit 0: the low bit of the second port) not hashed")

# The card, the key and length that show it, and what the diagnosis says
# with the reported hash and what it names among others with the queue
# alone ("same": the same; None: rsscheck sees nothing wrong).
CASES = [
    ("addr-only", DEFAULT_KEY, 96, "the addresses alone hashed (64 bits) under hash length 96",
     "same"),
    ("default-key", DEFAULT_KEY, 96, "the published vectors' key (6d5a56da 255b0ec2 4167253d "
     "43a38fb0 ...) used in place of the key programmed", "same"),
    ("fixed-key", SECOND_SYMMETRIC_KEY, 96, "the key 6d5a6d5a 6d5a6d5a 6d5a6d5a 6d5a6d5a used "
     "whatever the key registers hold", "same"),
    ("key-order", VERIFICATION_KEY, 96, "the key's words in reverse order", "same"),
    ("key-word0", VERIFICATION_KEY, 64, "the key's first word used four times", "same"),
    ("fixed-len", DEFAULT_KEY, 64, "the ports hashed too (96 bits) under hash length 64",
     "same"),
    ("misroute:1", DEFAULT_KEY, 96, "the right hash, but each frame on the queue 1 above the "
     "one it selects ((q + 1) & 15)", "same"),
    ("bad-hash:1", DEFAULT_KEY, 96, "bit 31 of the reported hash turned over after hashing "
     "(the queue is the hash's own)", None),
    ("fault_key_reversed", DEFAULT_KEY, 96, "the key's bits in reverse order (its last bit "
     "taken first)", "same"),
    ("fault_tuple_byte_order", VERIFICATION_KEY, 96, "each tuple word's bytes in reverse order "
     "(lane order, not network order)", "same"),
    ("last bit dropped", DEFAULT_KEY, 96, BIT_95, "same"),
    ("ports swapped", VERIFICATION_KEY, 96, "the ports swapped before hashing", "same"),
    # Under rxfan's key, whose windows repeat every 16 bits, bit 3 is bit
    # 19's twin: turned over on every frame, nothing tells them apart.
    ("bits 3 and 41 turned over", VERIFICATION_KEY, 96,
     "input bits 3 (word 0, bit 28: bit 28 of the first address) and 41 (word 1, bit 22: bit "
     "22 of the second address) turned over",
     # On the queue bits alone one bit whose window ends in the same four
     # bits is the smaller explanation.
     "input bit 22 (word 0, bit 9: bit 9 of the first address) turned over"),
    ("garbage", DEFAULT_KEY, 96, NONE_FOUND, NONE_FOUND),
]


@pytest.mark.parametrize("card, key, n, said, by_queue", CASES, ids=[c[0] for c in CASES])
def test_diagnosis_names_the_fault(card, key, n, said, by_queue):
    frames, passing = seen_frames(CARDS[card], key, n)
    assert len(frames) >= 3, "too few failing frames to tell faults apart"
    d = diagnose(frames, key, n, passing)
    assert d.text == (NONE_FOUND if said == NONE_FOUND else f"consistent with {said}")
    assert d.frames == len(frames) and not d.queue_only
    queue_frames, passing = seen_frames(CARDS[card], key, n, with_hash=False)
    if by_queue is None:
        assert queue_frames == [] and diagnose(queue_frames, key, n, passing) is None
        return
    d = diagnose(queue_frames, key, n, passing)
    assert d.queue_only
    if by_queue == NONE_FOUND:
        assert d.text == NONE_FOUND
    else:
        # Four bits a frame leave more than one fault open: the fault
        # must be among those said.
        assert (said if by_queue == "same" else by_queue) in d.explanations, d.text
        assert d.text.endswith("(on the queue bits alone: no reported hash)")


def test_the_issue_frame():
    # The tuple of the RTL engine's failing frame, its hash and the one
    # the engine reported: their XOR is the key window of input bit 95,
    # and, as the key repeats every 16 bits, of bits 15, 31, 47, 63 and
    # 79 too. The frames seen on their right queues tell them apart.
    t = (0xC0A8CE80, 0xC0A82786, 0xFB11001F)
    assert right(t, DEFAULT_KEY, 96) == 0x9A9D9A9D
    frame = Frame(t, 0xAC30AC30 & 15, 0xAC30AC30)
    alone = diagnose([frame], DEFAULT_KEY, 96)
    assert BIT_95 in alone.explanations and len(alone.explanations) > 1
    _, passing = seen_frames(CARDS["last bit dropped"], DEFAULT_KEY, 96)
    assert diagnose([frame], DEFAULT_KEY, 96, passing).explanations == [BIT_95]


def test_rsscheck_frames():
    out = ("key is not symmetric for hash length 96: each record is judged by its own hash\n"
           "queue  4's test result success!\nqueue  3's test result fail!\n"
           "info: (t_res =  2,r_res =  5)\nt[3] = c0a80000 c0a80001 03e80050\n"
           "r[3] = c0a80001 c0a80000 005003e8\nqueue  9's test result fail!\n"
           "error: cannot open dump_log_9: No such file or directory\n"
           "[Overall] test fail!\n")
    assert rsscheck_frames(out) == [Frame(TEST_FLOW, 3, None, "rsscheck")]
