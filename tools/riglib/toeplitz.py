"""The Toeplitz hash as the card computes it, the rig's own: the hash of a
flow tuple (three 32-bit words, hashed most significant byte first) under a
128-bit key, over 96 bits (addresses and ports) or 64 (addresses alone).
The queue is the hash's lowest four bits. Small and slow on purpose: the rig
hashes a report's few hundred flows, never a dump log."""

from .facts import QUEUES

KEY_BITS = 128


def key_value(words):
    """The key as one 128-bit number from its four words, W0 first."""
    value = 0
    for w in words:
        value = value << 32 | w
    return value


def toeplitz(words, key, bits=96):
    """The hash of the first bits of the tuple words under the 128-bit key:
    for every set input bit i, counted from the most significant, the 32
    key bits from bit i on are XORed in (96 + 31 bits of key at most)."""
    data = words[0] << 64 | words[1] << 32 | words[2]
    result = 0
    for i in range(bits):
        if data >> (95 - i) & 1:
            result ^= key >> (KEY_BITS - 32 - i) & 0xFFFFFFFF
    return result


def reverse(words):
    """The tuple of the other direction: addresses and port halves swapped."""
    return (words[1], words[0], (words[2] & 0xFFFF) << 16 | words[2] >> 16)


def queue_of(words, key, bits=96):
    return toeplitz(words, key, bits) & (QUEUES - 1)
