"""queues.png: frames received per queue beside the share that rxfan's flows
give each queue, and the frames rxfan's check of every frame failed on each
(with the queues that failed any check marked), and the sent and received
rates over the run, as the statistics screens showed them; for a run of
several frame shapes (--frames), the frames of each shape sent, received
and failed."""

from .checks import FAIL
from .facts import FRAME_SHAPES, QUEUES
from .files import NewFile
from .report import SHOULD_DROP, direction_queues

FAILED_FRAMES = ("wrong_queue", "wrong_hash", "corrupt", "foreign", "no_tuple", SHOULD_DROP)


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
    """Per queue, the frames rxfan's check failed (None: it did not check)."""
    if report.verify is None:
        return None
    return [sum(report.verify[k][q] for k in FAILED_FRAMES if k in report.verify)
            for q in range(QUEUES)]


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
             max(shapes[name].get(k, 0) for k in FAILED_FRAMES))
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


def rates(screens, period_s):
    """(time, sent per second, received per second) between screens."""
    points = []
    for i in range(1, len(screens)):
        a, b = screens[i - 1], screens[i]
        points.append((i * period_s, (b.sent - a.sent) / period_s,
                       (b.received - a.received) / period_s))
    return points


def draw(path, report, screens, title, verdict=None):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    shapes = by_shape(report)
    if shapes:
        fig, (bars, line, shape_bars) = plt.subplots(
            1, 3, figsize=(14, 3.6), dpi=80, gridspec_kw={"width_ratios": [3, 2, 2]})
        draw_shapes(shape_bars, shapes)
    else:
        fig, (bars, line) = plt.subplots(1, 2, figsize=(10, 3.6), dpi=80,
                                         gridspec_kw={"width_ratios": [3, 2]})
    queues = range(QUEUES)
    bars.bar([q - 0.2 for q in queues], report.received, width=0.4, label="received")
    bars.bar([q + 0.2 for q in queues], expected_per_queue(report), width=0.4,
             color="lightgray", edgecolor="gray", label="share of the flows")
    failures = failed_frames(report)
    if failures and any(failures):
        # Of the frames received, those that failed: drawn over the
        # received bar, with their number, as a few may not show as a bar.
        bars.bar([q - 0.2 for q in queues], failures, width=0.4, color="red",
                 label="failed frames")
        for q, n in enumerate(failures):
            if n:
                bars.annotate(str(n), (q - 0.2, n), ha="center", va="bottom",
                              fontsize="x-small", color="red")
    bars.set_xticks(list(queues))
    if verdict is not None:
        for q, label in zip(verdict.queues, bars.get_xticklabels()):
            if q.result == FAIL:
                label.set_color("red")
                label.set_fontweight("bold")
    bars.set_xlabel("c2h queue")
    bars.set_ylabel("frames")
    bars.set_title(f"frames per queue ({len(report.flows)} flows)")
    # Headroom above the bars keeps the legend off them.
    bars.set_ylim(0, max(max(report.received), 1) * 1.3)
    bars.legend(fontsize="small", loc="upper center", ncol=3)

    points = rates(screens, report.period_s) if report.period_s else []
    if points:
        t = [p[0] for p in points]
        line.plot(t, [p[1] / 1e6 for p in points], marker="o", label="sent")
        line.plot(t, [p[2] / 1e6 for p in points], marker="o", label="received")
        line.set_xlabel("seconds")
        line.set_ylim(0, max(max(p[1], p[2]) for p in points) / 1e6 * 1.3 or 1)
        line.legend(fontsize="small", loc="upper center", ncol=2)
    else:
        line.text(0.5, 0.5, "fewer than two screens", ha="center", va="center",
                  transform=line.transAxes)
    line.set_ylabel("Mpps")
    line.set_title("rate from the screens")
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
