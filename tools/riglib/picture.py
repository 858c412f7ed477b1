"""queues.png: frames received per queue beside the share that rxfan's flows
give each queue, and the frames rxfan's check of every frame failed on each
(with the queues that failed any check marked), and the sent and received
rates over the run, from the statistics screens and the report's end; for a
run of several frame shapes (--frames), the frames of each shape sent,
received and failed."""

from .checks import FAIL
from .facts import FRAME_SHAPES, QUEUES
from .files import NewFile
from .report import SHOULD_DROP, direction_queues

# rxfan counts a frame under each of its checks it fails: a wrong hash
# that sends a frame to a wrong queue counts in both of those.
ROUTED = ("wrong_queue", "wrong_hash")
FAILED_FRAMES = ("corrupt", "foreign", "no_tuple", SHOULD_DROP)


def expected_per_queue(report):
    """What each queue should receive if every flow carried the same share
    of what the host received, half of it each way (rxfan sends both
    directions of a flow alike; a symmetric key puts both on one queue)."""
    total = sum(report.received)
    counts = [0] * QUEUES
    for both in direction_queues(report):
        for q in both:
            counts[q] += 0.5
    return [total * n / len(report.flows) for n in counts]


def failed_frames(report):
    """Per queue, the frames rxfan's check failed (None: it did not check):
    those of the wrong queue or hash counted once, as the more of the two
    (each of the stand-in's faults makes one, or both on the same frames),
    never more than the frames checked."""
    v = report.verify
    if v is None:
        return None
    return [min(max(v[k][q] for k in ROUTED) + sum(v[k][q] for k in FAILED_FRAMES if k in v),
                v["checked"][q]) for q in range(QUEUES)]


def by_shape(report):
    """(shape, sent, received, failed) of each shape sent, when the run sent
    more than one; None otherwise, or when rxfan did not check the frames."""
    shapes = (report.verify or {}).get("shapes")
    if report.frames is None or shapes is None:
        return None
    sent = report.frames["sent"]
    # A frame may fail two checks (a wrong queue and a wrong hash): the
    # most of any one check is a count of frames that failed.
    rows = [(name, sent[name], shapes[name]["checked"],
             max(shapes[name].get(k, 0) for k in ROUTED + FAILED_FRAMES))
            for name in FRAME_SHAPES if sent[name] or shapes[name]["checked"]]
    return rows if len(rows) > 1 else None


def draw_shapes(ax, rows):
    at = range(len(rows))
    ax.bar([i - 0.27 for i in at], [r[1] for r in rows], width=0.27, color="lightgray",
           edgecolor="gray", label="sent")
    ax.bar(list(at), [r[2] for r in rows], width=0.27, label="received")
    ax.bar([i + 0.27 for i in at], [r[3] for r in rows], width=0.27, color="red",
           label="failed")
    for i, r in enumerate(rows):
        if r[3]:
            ax.annotate(str(r[3]), (i + 0.27, r[3]), ha="center", va="bottom",
                        fontsize="x-small", color="red")
    ax.set_xticks(list(at))
    ax.set_xticklabels([r[0] for r in rows], fontsize="small", rotation=30)
    ax.set_ylabel("frames")
    ax.set_title("frames by shape")
    ax.set_ylim(0, max(max(r[1], r[2]) for r in rows) * 1.3 or 1)
    ax.legend(fontsize="small", loc="upper center", ncol=3)


def samples(report, screens):
    """(seconds, sent, received) over the run: each screen at its period
    from the roles' start (the first at 0), and the report's counts at the
    run's end, which falls less than a period after the last screen: so a
    run of one period still has a rate over its whole length."""
    out = []
    if report.period_s:
        out = [(i * report.period_s, s.sent, s.received)
               for i, s in enumerate(screens) if i * report.period_s < report.seconds]
    if not out:
        out = [(0.0, 0, 0)]
    if report.seconds > out[-1][0]:
        out.append((report.seconds, report.sent, sum(report.received)))
    return out


def rates(points):
    """(start, end, sent per second, received per second) between samples."""
    return [(t0, t1, (s1 - s0) / (t1 - t0), (r1 - r0) / (t1 - t0))
            for (t0, s0, r0), (t1, s1, r1) in zip(points, points[1:])]


def compact(n):
    """A count in at most five characters: 950, 99.0k, 1.37M."""
    for size, unit in ((1e9, "G"), (1e6, "M"), (1e3, "k")):
        if n >= size:
            return f"{n / size:.3g}{unit}"
    return str(n)


def draw(path, report, screens, title, verdict=None):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    shapes = by_shape(report)
    if shapes:
        fig, (bars, line, shape_bars) = plt.subplots(
            1, 3, figsize=(15, 4.4), dpi=90, gridspec_kw={"width_ratios": [3, 2, 2]})
        draw_shapes(shape_bars, shapes)
    else:
        fig, (bars, line) = plt.subplots(1, 2, figsize=(11, 4.4), dpi=90,
                                         gridspec_kw={"width_ratios": [3, 2]})
    queues = range(QUEUES)
    bars.bar([q - 0.2 for q in queues], report.received, width=0.4, label="received")
    shares = expected_per_queue(report)
    bars.bar([q + 0.2 for q in queues], shares, width=0.4,
             color="lightgray", edgecolor="gray", label="share of the flows")
    failures = failed_frames(report)
    top = max(max(report.received), max(shares), 1)
    if failures and any(failures):
        # Of the frames received, those that failed: drawn over the
        # received bar, with their number upright above it, a column
        # narrower than a queue's, so that no two labels meet.
        bars.bar([q - 0.2 for q in queues], failures, width=0.4, color="red",
                 label="failed frames")
        for q, n in enumerate(failures):
            if n:
                above = max(report.received[q], shares[q]) + top * 0.02
                bars.text(q - 0.2, above, compact(n), rotation=90, ha="center", va="bottom",
                          fontsize="x-small", color="red", zorder=5)
    bars.set_xticks(list(queues))
    if verdict is not None:
        for q, label in zip(verdict.queues, bars.get_xticklabels()):
            if q.result == FAIL:
                label.set_color("red")
                label.set_fontweight("bold")
    bars.set_xlabel("c2h queue (red: failed a check)")
    bars.set_ylabel("frames")
    bars.set_title(f"frames per queue ({len(report.flows)} flows)")
    # Room above the bars for the upright labels; the legend sits below
    # the axes, clear of both.
    bars.set_ylim(0, top * 1.3)
    bars.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.2), ncol=3)

    spans = rates(samples(report, screens))
    if spans:
        # Each rate held over its span: a line even for a run of one span.
        edges = [a for a, _, _, _ in spans] + [spans[-1][1]]
        for i, what in ((2, "sent"), (3, "received")):
            values = [p[i] / 1e6 for p in spans]
            line.step(edges, values + values[-1:], where="post", label=what)
            line.plot([(a + b) / 2 for a, b, _, _ in spans], values, "o",
                      color=line.lines[-1].get_color(), markersize=3)
        line.set_xlim(0, edges[-1])
        line.set_ylim(0, max(max(p[2], p[3]) for p in spans) / 1e6 * 1.3 or 1)
        line.legend(fontsize="small", loc="upper center", bbox_to_anchor=(0.5, -0.2), ncol=2)
    else:
        line.text(0.5, 0.5, "the run has no length", ha="center", va="center",
                  transform=line.transAxes)
    line.set_xlabel("seconds")
    line.set_ylabel("Mpps")
    line.set_title("rate: screens and the report's end")
    fig.suptitle(title, fontsize="medium")
    fig.tight_layout()
    save(fig, path)


def save(fig, path):
    """The figure as a PNG at path, written as a new file, and let go."""
    import matplotlib.pyplot as plt
    try:
        with NewFile(path) as f:
            fig.savefig(f.file, format="png")
    finally:
        plt.close(fig)
