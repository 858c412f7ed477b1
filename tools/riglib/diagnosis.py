"""Why a card's hash is wrong, from the failing frames a run saw: rxfan's
first failing frame of each queue (its tuple and the hash the card reported
with it) and rsscheck's first failing record of each queue (its tuple and
the queue it was found on).

The Toeplitz hash is linear over GF(2): every set input bit XORs in the 32
key bits from its place on (its key window). So the XOR of the hash the
card should have given and the one it gave is the XOR of the windows of the
input bits it treated otherwise. The diagnosis tries, in this order, the
ways a card's user logic is known to go wrong, each as the hash (or queue)
such a card gives, and keeps those that give what was seen for every
failing frame:
  1. a fault of the key or of the tuple as a whole (key words in reverse
     order, key bits in reverse order, a fixed key, ports swapped, bytes in
     lane order, a wrong hash length);
  2. a fault after the hash (a reported hash bit turned over, a queue taken
     one off the hash's);
  3. the smallest set of input bits not hashed, or turned over, one bit then
     two.
Where only the queue is known, only the hash's four queue bits can be
compared, and every explanation that fits them is said."""

from dataclasses import dataclass, field
from functools import lru_cache
from itertools import combinations
import re

from .facts import DEFAULT_KEY, QUEUES
from .toeplitz import KEY_BITS, key_value, toeplitz

QUEUE_MASK = QUEUES - 1
MOST_SAID = 4      # explanations named in one line before "and N more"
MOST_LOGGED = 256  # records of the logs taken of each kind
# The 40-byte key of the published vectors: its first 128 bits are all a
# 96-bit tuple reaches.
PUBLISHED_KEY = (0x6D5A56DA, 0x255B0EC2, 0x4167253D, 0x43A38FB0)

NONE_FOUND = "no single-bit explanation"
ONE_KIND = ("wrong_queue", "wrong_hash")


@dataclass(frozen=True)
class Frame:
    """A failing frame or record: its tuple, the queue it was on, and the
    hash the card reported with it (None: only the queue is known)."""
    tuple: tuple
    queue: int
    reported: int = None
    source: str = ""


@dataclass
class Diagnosis:
    text: str                      # "consistent with ..." or NONE_FOUND
    explanations: list = field(default_factory=list)
    frames: int = 0                # failing frames it explains
    queue_only: bool = False       # no reported hash among them
    queues: list = field(default_factory=list)


def _bit_reversed(key):
    v = key_value(key)
    r = int(f"{v:0{KEY_BITS}b}"[::-1], 2)
    return tuple(r >> (96 - 32 * i) & 0xFFFFFFFF for i in range(4))


def _bswap(w):
    return int.from_bytes(w.to_bytes(4, "big"), "little")


# The card's key, tuple and length in place of the ones it was given:
# (words, key words, hash length) -> (words, key words, hash length).
WHOLE = [
    ("the key's words in reverse order", lambda t, k, n: (t, k[::-1], n)),
    ("the key's first word used four times", lambda t, k, n: (t, (k[0],) * 4, n)),
    ("the key's bits in reverse order (its last bit taken first)",
     lambda t, k, n: (t, _bit_reversed(k), n)),
    ("the key 6d5a6d5a 6d5a6d5a 6d5a6d5a 6d5a6d5a used whatever the key registers hold",
     lambda t, k, n: (t, DEFAULT_KEY, n)),
    ("the published vectors' key (6d5a56da 255b0ec2 4167253d 43a38fb0 ...) used in place "
     "of the key programmed", lambda t, k, n: (t, PUBLISHED_KEY, n)),
    ("the ports swapped before hashing",
     lambda t, k, n: ((t[0], t[1], (t[2] & 0xFFFF) << 16 | t[2] >> 16), k, n)),
    ("the addresses swapped before hashing", lambda t, k, n: ((t[1], t[0], t[2]), k, n)),
    ("each tuple word's bytes in reverse order (lane order, not network order)",
     lambda t, k, n: (tuple(_bswap(w) for w in t), k, n)),
    ("the addresses alone hashed (64 bits) under hash length 96",
     lambda t, k, n: (t, k, 64 if n == 96 else n)),
    ("the ports hashed too (96 bits) under hash length 64",
     lambda t, k, n: (t, k, 96 if n == 64 else n)),
]


def bit_name(i):
    """Input bit i, counted from the tuple's most significant bit, as the
    word and bit it is, and its place in the flow's fields."""
    word, bit = divmod(i, 32)
    bit = 31 - bit
    if word < 2:
        field, at = ("first", "second")[word] + " address", bit
    else:
        field, at = ("first" if bit >= 16 else "second") + " port", bit % 16
    top = 31 if word < 2 else 15
    where = ("the low bit of the " if at == 0 else "the high bit of the " if at == top
             else f"bit {at} of the ") + field
    return f"input bit {i} (word {word}, bit {bit}: {where})"


def window(key, i):
    return key_value(key) >> (KEY_BITS - 32 - i) & 0xFFFFFFFF


def _tuple_bit(words, i):
    return words[i // 32] >> (31 - i % 32) & 1


class Model:
    """One way of going wrong: the hash (and queue) such a card gives."""

    def __init__(self, text, hash_of, queue_of=None):
        self.text = text
        self.hash_of = hash_of
        self.queue_of = queue_of or (lambda t, h: h & QUEUE_MASK)

    def fits(self, frame, key, bits):
        h = self.hash_of(frame.tuple, key, bits)
        if frame.reported is not None and h != frame.reported:
            return False
        return self.queue_of(frame.tuple, h) == frame.queue


def _whole_models():
    def model(text, change):
        def hash_of(t, k, n):
            t2, k2, n2 = change(t, k, n)
            return toeplitz(t2, key_value(k2), n2) if n2 in (64, 96) else 0
        return Model(text, hash_of)
    return [model(text, change) for text, change in WHOLE]


def _after_hash_models():
    """A reported hash bit turned over after hashing, with the queue still
    the right one; or the right hash with a queue d above its own."""
    models = []
    for b in range(32):
        models.append(Model(f"bit {b} of the reported hash turned over after hashing "
                            "(the queue is the hash's own)",
                            lambda t, k, n, b=b: _expected_hash(t, k, n) ^ 1 << b,
                            lambda t, h, b=b: (h ^ 1 << b) & QUEUE_MASK))
    for d in range(1, QUEUES):
        models.append(Model(f"the right hash, but each frame on the queue {d} above the one "
                            f"it selects ((q + {d}) & 15)",
                            _expected_hash,
                            lambda t, h, d=d: (h + d) & QUEUE_MASK))
    return models


class Bits:
    """A card that does not hash the chosen input bits (they count only when
    set), or turns them over (they count whatever they are)."""

    def __init__(self, chosen, always, windows):
        self.chosen, self.always, self.windows = chosen, always, windows
        how = "turned over" if always else "not hashed"
        if len(chosen) == 1:
            self.text = f"{bit_name(chosen[0])} {how}"
        else:
            self.text = "input bits " + " and ".join(
                bit_name(i).replace("input bit ", "") for i in chosen) + f" {how}"

    def fits(self, frame, key, bits):
        h = 0
        for i in self.chosen:
            if self.always or _tuple_bit(frame.tuple, i):
                h ^= self.windows[i]
        expected = _expected(frame, key, bits)
        if frame.reported is not None and expected ^ h != frame.reported:
            return False
        return (expected ^ h) & QUEUE_MASK == frame.queue


@lru_cache(maxsize=4096)
def _expected_hash(words, key, bits):
    return toeplitz(words, key_value(key), bits)


def _expected(frame, key, bits):
    return _expected_hash(frame.tuple, key, bits)


def _bit_explanations(frames, key, bits):
    """The smallest sets of input bits, one else two, that explain every
    frame."""
    windows = [window(key, i) for i in range(bits)]
    for size in (1, 2):
        found = [m for chosen in combinations(range(bits), size) for always in (False, True)
                 for m in [Bits(chosen, always, windows)]
                 if all(m.fits(f, key, bits) for f in frames)]
        if found:
            return found
    return []


def _fitting(models, frames, key, bits):
    return [m for m in models if all(m.fits(f, key, bits) for f in frames)]


def _stages(frames, key, bits):
    """Each stage's explanations of the frames, in the order tried."""
    yield _fitting(_whole_models(), frames, key, bits)
    yield _fitting(_after_hash_models(), frames, key, bits)
    yield _bit_explanations(frames, key, bits)


def diagnose(frames, key, bits, passing=()):
    """The smallest explanation of every failing frame, or None when there
    is no frame whose hash or queue is wrong. passing: frames seen on their
    right queue; of the explanations of a stage, those that also put these
    where they were are kept, unless none does (a fault that strikes only
    some frames, as every Nth)."""
    frames = [f for f in frames if f is not None]
    if not frames:
        return None
    key = tuple(key)
    queue_only = all(f.reported is None for f in frames)
    fitting = []
    for found in _stages(frames, key, bits):
        if found:
            fitting = _fitting_passing(found, passing, key, bits) or found
            break
    queues = sorted({f.queue for f in frames})
    if not fitting:
        return Diagnosis(NONE_FOUND, [], len(frames), queue_only, queues)
    texts = [m.text for m in fitting]
    said = " or ".join(texts[:MOST_SAID])
    if len(texts) > MOST_SAID:
        said += f", and {len(texts) - MOST_SAID} more"
    upon = " (on the queue bits alone: no reported hash)" if queue_only else ""
    return Diagnosis(f"consistent with {said}{upon}", texts, len(frames), queue_only, queues)


def _fitting_passing(models, passing, key, bits):
    return [m for m in models if all(m.fits(f, key, bits) for f in passing)]


# rsscheck's failing block: its queue line, then "t[N] = W W W".
BLOCK = re.compile(r"^queue +(\d+)'s test result fail!$")
TUPLE = re.compile(r"^t\[\d+\] = ([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8})$")


def rsscheck_frames(output):
    """rsscheck's first failing record of each queue, as a frame whose only
    known fact is the queue it was found on."""
    out, queue = [], None
    for line in output.splitlines():
        m = BLOCK.match(line)
        if m:
            queue = int(m.group(1))
            continue
        m = TUPLE.match(line)
        if m and queue is not None:
            out.append(Frame(tuple(int(w, 16) for w in m.groups()), queue,
                             source="rsscheck"))
            queue = None
    return out


def verify_frames(report):
    """rxfan's first failing frame of each queue whose queue or hash is
    wrong, with the hash the card reported."""
    if report.verify is None:
        return []
    out = []
    for f in report.verify["first_failures"]:
        if f is None or f["kind"] not in ONE_KIND:
            continue
        out.append(Frame(tuple(f["tuple"]), f["queue"], f["reported_hash"], source="rxfan"))
    return out


def log_frames(scans, report):
    """The records of rxfan's flows in each queue's log, as frames whose
    only known fact is their queue: (those on a queue their own hash does
    not select, those on the queue it does), a few hundred of each."""
    key = key_value(report.key)
    wrong, right = [], []
    for s in scans:
        for record in sorted(s.seen):
            words = tuple(int(record[i:i + 8], 16) for i in (0, 8, 16))
            on_own = toeplitz(words, key, report.hash_len) & QUEUE_MASK == s.queue
            kept = right if on_own else wrong
            if len(kept) < MOST_LOGGED:
                kept.append(Frame(words, s.queue, source="logs"))
    return wrong, right


def diagnose_run(report, rsscheck_output, scans):
    """The run's diagnosis: on rxfan's failing frames, whose reported hash
    says the most, else on rsscheck's records, and on the logs' records on
    wrong queues, by their queues; kept to what also puts the logs' other
    records on their queues."""
    wrong, right = log_frames(scans, report)
    frames = (verify_frames(report) or rsscheck_frames(rsscheck_output)) + wrong
    return diagnose(frames, report.key, report.hash_len, right)
