"""The caller's EAL arguments (--eal ARGS) read once into options and their
values, as DPDK 22.11's EAL reads them: a long option's value after "=" or
as the next word, a short option's attached (-l0-17) or as the next word.
Every part of the rig that looks into the arguments (the stray word, the
lcore set, the devices, the file prefix, what the rig adds) reads them
through this one reading."""

# DPDK 22.11's EAL options that take their value as the next word; any
# other word that is no option the EAL would pass over without a word.
VALUE_SHORT = "abcdlmnrSs"
VALUE_LONG = (
    "--allow", "--base-virtaddr", "--block", "--driver-path", "--file-prefix",
    "--force-max-simd-bitwidth", "--huge-dir", "--iova-mode", "--lcores", "--log-level",
    "--main-lcore", "--mbuf-pool-ops-name", "--proc-type", "--service-corelist",
    "--service-coremask", "--socket-limit", "--socket-mem", "--trace", "--trace-bufsz",
    "--trace-dir", "--trace-mode", "--vdev", "--vfio-intr", "--vfio-vf-token",
)


def options(eal):
    """[(option, value)] in the order given: value None for an option that
    takes none, or that ends the arguments without the value it takes; a
    word that is neither an option nor the value of the option before it
    as (None, word)."""
    out, i = [], 0
    while i < len(eal):
        word = eal[i]
        takes_next = False
        if word.startswith("--"):
            name, eq, value = word.partition("=")
            takes_next = not eq and name in VALUE_LONG
            value = value if eq else None
        elif len(word) > 2 and word[0] == "-":
            name, value = word[:2], word[2:]
        elif len(word) == 2 and word[0] == "-":
            name, value, takes_next = word, None, word[1] in VALUE_SHORT
        else:
            name, value = None, word
        if takes_next and i + 1 < len(eal):
            i += 1
            value = eal[i]
        out.append((name, value))
        i += 1
    return out


def stray_word(eal):
    """The first word that is neither an option nor the value of the
    option before it, or None."""
    return next((value for name, value in options(eal) if name is None), None)


def has(eal, *names):
    """Whether the arguments give any of the options named, in any form."""
    return any(name in names for name, _ in options(eal))


def values(eal, *names):
    """[(option, value)] of the options named, in the order given."""
    return [(name, value) for name, value in options(eal) if name in names]
