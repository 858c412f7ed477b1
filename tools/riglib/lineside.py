"""The card stand-in's line-side flows, drawn again from its seed as the card
draws them (splitmix64, three 32-bit draws a flow: source address,
destination address, ports), so that the judge knows each line-side tuple
in a log for one the card injected."""

M64 = (1 << 64) - 1
GOLDEN = 0x9E3779B97F4A7C15

# Flows drawn again at most: 65536 flows are 131072 tuples of both
# directions, a few MiB; beyond that the judge accepts any tuple that is
# not rxfan's on a run with a line side and counts it (frames_checks).
MOST_DRAWN = 1 << 16


def _draws(seed):
    state = seed
    while True:
        state = (state + GOLDEN) & M64
        z = state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        yield (z ^ (z >> 31)) & 0xFFFFFFFF


def line_flows(flows, seed):
    """The forward tuples of the line side's first flows, as three words."""
    draws = _draws(seed)
    return [(next(draws), next(draws), next(draws)) for _ in range(flows)]
