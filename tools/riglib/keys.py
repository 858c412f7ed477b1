"""The card's hash key and length as the programs' command lines and rxfan's
report write them, and the check that a run was made under the key and
length it asked for."""

from . import RigError


def key_text(words):
    """A key as rxfan and rsscheck take it and rxfan's report writes it."""
    return ",".join(f"{w:08x}" for w in words)


def key_argv(key, hash_len):
    """rxfan's --key and --hash-len: every run of the rig's names both, so
    that its command line says what the card was loaded with whatever
    rxfan's own defaults."""
    return ["--key", key_text(key), "--hash-len", str(hash_len)]


def check_key(report, key, hash_len):
    """A run whose report says rxfan loaded the card with another key or
    length than the one asked for is not the run asked for, and is not
    judged as it."""
    seen, asked = (tuple(report.key), report.hash_len), (tuple(key), hash_len)
    if seen != asked:
        raise RigError(f"rxfan's report says it loaded the card with key {key_text(seen[0])} "
                       f"and hash length {seen[1]}, not key {key_text(asked[0])} and hash "
                       f"length {asked[1]} as asked: the run is not judged")
