#!/usr/bin/env python3
"""Benchmark of the rig as a user runs it on the card stand-in: (a) the
default closed-loop tools/rig run (--idle sleep --window auto) on 2 CPUs, 5
CPUs and every CPU this may use, with the rate the host received at and the
card's c2h errors, against the goals of 0 c2h errors everywhere and, on 15
or more CPUs, 8.4 Mpps (100 Gb/s of 1450-byte frames); (b) tools/rig
throughput on the stand-in's default 100 Gb/s link, on 2 CPUs and on every
CPU; (c) the default closed loop with --frames all --sizes imix on every
CPU: the rate sent and received in Mpps and Gb/s. Each run once, one after the other, each under taskset -c of CPUs of
this process's own affinity. The load average is printed before and after:
the figures mean little on a busy machine."""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RIG = os.path.join(TOP, "tools", "rig")
GOAL_MPPS = 8.4


def cpu_sets():
    mine = sorted(os.sched_getaffinity(0))
    sets = [(f"{n} CPUs", mine[-n:]) for n in (2, 5) if n < len(mine)]
    return sets + [(f"all {len(mine)} CPUs", mine)]


def rig(cpus, build, *args):
    env = {k: v for k, v in os.environ.items() if not k.startswith("CARDSIM_")}
    env.update(RIG_BUILD_DIR=build, RIG_NO_BUILD="1")
    argv = ["taskset", "-c", ",".join(map(str, cpus)), RIG, *args]
    started = time.monotonic()
    done = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)
    return done, time.monotonic() - started


def closed_loop(name, cpus, build, seconds, work):
    out = os.path.join(work, f"run-{len(cpus)}")
    done, took = rig(cpus, build, "run", "--seconds", str(seconds), "--out", out)
    if not os.path.exists(os.path.join(out, "report.json")):
        sys.exit(f"(a) {name}: the rig made no report: {done.stderr.strip()}")
    report = json.load(open(os.path.join(out, "report.json")))
    verdict = json.load(open(os.path.join(out, "verdict.json")))
    received = sum(report["software"]["received"])
    c2h = report["card"]["c2h_error"]
    mpps = received / report["seconds"] / 1e6
    goal = f"goal {GOAL_MPPS} Mpps, 0 c2h errors" if len(cpus) >= 15 else "goal 0 c2h errors"
    window = report.get("window") or {}
    print(f"(a) closed loop, {name:<12} received {mpps:6.3f} Mpps ({received} in "
          f"{report['seconds']:.2f} s), c2h errors {c2h}, window {window.get('size')} "
          f"(full waits {window.get('full_waits')}), verdict {verdict['result']} "
          f"[{goal}; rig exit {done.returncode}, {took:.0f} s]", flush=True)


def mixed(name, cpus, build, seconds, work):
    """Closed loop with every frame shape at imix: the frames without a
    tuple are the card's h2c errors, so the rate received is of the rest."""
    out = os.path.join(work, f"mix-{len(cpus)}")
    done, took = rig(cpus, build, "run", "--seconds", str(seconds), "--frames", "all",
                     "--sizes", "imix", "--out", out)
    report = json.load(open(os.path.join(out, "report.json")))
    verdict = json.load(open(os.path.join(out, "verdict.json")))
    t = report["seconds"]
    sent = report["software"]["sent"]
    received = sum(report["software"]["received"])
    mean = report["frames"]["mean_len"]
    # Bits a frame on the wire: its bytes, with preamble, gap and CRC.
    gbps = sent * (mean + 24) * 8 / t / 1e9
    print(f"(c) closed loop --frames all --sizes imix, {name:<12} sent {sent / t / 1e6:6.3f} Mpps "
          f"({gbps:.2f} Gb/s on the wire at {mean} bytes a frame), received "
          f"{received / t / 1e6:6.3f} Mpps, h2c errors {report['card']['h2c_error']} of "
          f"{report['frames']['sent_without_tuple']} frames without a tuple, c2h errors "
          f"{report['card']['c2h_error']}, verdict {verdict['result']} "
          f"[rig exit {done.returncode}, {took:.0f} s]", flush=True)


def throughput(name, cpus, build, work):
    out = os.path.join(work, f"throughput-{len(cpus)}")
    done, took = rig(cpus, build, "throughput", "--out", out)
    doc = json.load(open(os.path.join(out, "throughput.json")))
    print(f"(b) throughput, {name:<12} {doc['summary']} [{len(doc['trials'])} trials; "
          f"rig exit {done.returncode}, {took:.0f} s]", flush=True)
    for t in doc["trials"]:
        print(f"      trial {t['number']}: asked {t['asked_pps'] / 1e6:.3f} Mpps, offered "
              f"{t['offered_pps'] / 1e6:.3f}, loss {t['loss_pct']:.3f}%, c2h errors "
              f"{t['c2h_error']}, {t['result']}{': ' + t['why'] if t['why'] else ''}")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(TOP, "build"), help="the built tree")
    p.add_argument("--seconds", type=int, default=5, help="seconds of each run of (a)")
    p.add_argument("--work", help="where the runs go (default: a new temporary directory)")
    p.add_argument("--skip-throughput", action="store_true")
    args = p.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="bench-rig-")
    os.makedirs(work, exist_ok=True)
    print(f"load average before: {os.getloadavg()}; runs in {work}", flush=True)
    for name, cpus in cpu_sets():
        closed_loop(name, cpus, args.build, args.seconds, work)
    name, cpus = cpu_sets()[-1]
    mixed(name, cpus, args.build, args.seconds, work)
    if not args.skip_throughput:
        sets = cpu_sets()
        for name, cpus in (sets[0], sets[-1]):
            throughput(name, cpus, args.build, work)
    print(f"load average after: {os.getloadavg()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
