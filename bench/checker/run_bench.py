#!/usr/bin/env python3
"""Benchmark of rsscheck against the straightforward baseline and cat.

Generates (or reuses) a corpus of sixteen passing dump logs, then times, in
one run and from a warm page cache: (a) rsscheck, (b) the baseline build of
the same rules (25-byte fread per record, 96-step hash), (c) cat of the same
files to /dev/null, best of --repeat wall times, and the ratios. Then the
read limit, as medians of --rounds runs taken in turn: (d) rsscheck on all
the CPUs it may use against sixteen cats of the logs in parallel, (e)
rsscheck pinned to one CPU (as taskset -c does) against one cat of the
sixteen logs on that CPU, each by the way of reading it chooses and by each
way forced (RSSCHECK_READ), with the ways it chose (RSSCHECK_VERBOSE) and
the range of each row besides its median. Peak resident memory of rsscheck
in both, from GNU time when it is installed (otherwise from wait4, which
also counts the pages of the forked launcher before exec, so an upper
bound). Beside the default rows, in the same rounds, (a), (d) and (e) under
other keys and lengths (--key, --hash-len), each on a corpus of its own
made for it, as a ratio to the default rows. Then (f) the peak resident
memory of rsscheck on one CPU and on all with sixteen logs of
--memory-records records (200 MB each by default), by the way chosen and
by each way, the highest of three runs, the first from a cold page cache.
Last, what each fast path costs a record with the log in memory under each
key, and the start-up of the tables (judge_paths). The load average is
printed before and after: the figures mean little on a busy machine.
"""
import argparse
import os
import shutil
import subprocess
import sys
import statistics
import tempfile
import time

QUEUES = 16
RECORD_LEN = 25

# The ways of reading that RSSCHECK_READ forces; "chosen" runs rsscheck as
# it is run, choosing its way.
WAYS = ["pread", "window", "populate"]
CHOSEN = "chosen"

# The keys of the rows beside the default: (name, rsscheck's arguments, the
# generator's). The published vectors' key is not symmetric; length 64
# under the default key hashes the addresses alone.
PUBLISHED_KEY = "6d5a56da,255b0ec2,4167253d,43a38fb0"
DEFAULT_KEY = "6d5a6d5a,6d5a6d5a,6d5a6d5a,6d5a6d5a"
KEY_ROWS = [
    ("published key, length 96", ["--key", PUBLISHED_KEY], [PUBLISHED_KEY, "96"]),
    ("default key, length 64", ["--hash-len", "64"], [DEFAULT_KEY, "64"]),
]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--rsscheck", required=True, help="the rsscheck binary")
    p.add_argument("--baseline", required=True, help="the rsscheck_baseline binary")
    p.add_argument("--generator", required=True, help="the gen_dump_logs binary")
    p.add_argument("--judge-paths", help="the judge_paths binary (skipped when not given)")
    p.add_argument("--dir", required=True, help="corpus directory (created if missing)")
    p.add_argument("--records", type=int, default=2_000_000,
                   help="records per dump log (default 2000000, 800 MB in all)")
    p.add_argument("--small", action="store_true",
                   help="a quick corpus of 100000 records per log (about 40 MB)")
    p.add_argument("--repeat", type=int, default=3, help="runs of each program (best is kept)")
    p.add_argument("--rounds", type=int, default=5,
                   help="rounds of the read-limit comparison (medians are kept)")
    p.add_argument("--memory-records", type=int, default=8_000_000,
                   help="records per dump log of the peak-memory row (f) (default "
                        "8000000, 16 logs of 200 MB); 0 skips it")
    return p.parse_args()


def make_corpus(generator, directory, records, key_args=()):
    """The corpus of directory, generated unless its logs have the size."""
    os.makedirs(directory, exist_ok=True)
    if corpus_ready(directory, records):
        return
    start = time.perf_counter()
    subprocess.run([generator, directory, str(records), *key_args], check=True)
    print(f"generated {QUEUES} x {records} records in {directory} "
          f"in {time.perf_counter() - start:.2f} s")


def corpus_ready(directory, records):
    for q in range(QUEUES):
        path = os.path.join(directory, f"dump_log_{q}")
        if not os.path.isfile(path) or os.path.getsize(path) != records * RECORD_LEN:
            return False
    return True


def on_cpu(cpu):
    """A preexec_fn that pins the child to one CPU, as taskset -c does."""
    if cpu is None:
        return None
    return lambda: os.sched_setaffinity(0, {cpu})


def way_env(way, verbose=False):
    """The environment of an rsscheck that reads by way (or chooses)."""
    env = dict(os.environ)
    env.pop("RSSCHECK_READ", None)
    env.pop("RSSCHECK_VERBOSE", None)
    if way != CHOSEN:
        env["RSSCHECK_READ"] = way
    if verbose:
        env["RSSCHECK_VERBOSE"] = "1"
    return env


def run(argv, cwd, stdout, cpu=None, env=None):
    """Runs argv; returns (wall seconds, exit status, peak RSS in KiB,
    output, standard error). Standard error is passed on unless rsscheck
    was asked for its way there."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE,
                            preexec_fn=on_cpu(cpu), env=env)
    out = b""
    if stdout == subprocess.PIPE:
        out = proc.stdout.read()
    err = proc.stderr.read().decode(errors="replace")
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if err and not (env or {}).get("RSSCHECK_VERBOSE"):
        sys.stderr.write(err)
    return wall, proc.returncode, usage.ru_maxrss, out.decode(errors="replace"), err


def way_said(err):
    """The way that rsscheck said it read by, or "?"."""
    words = err.split()
    return words[words.index("by") + 1].rstrip(",") if "by" in words else "?"


def best_of(n, argv, cwd, stdout=subprocess.PIPE):
    runs = [run(argv, cwd, stdout) for _ in range(n)]
    return min(runs, key=lambda r: r[0])


def gnu_time():
    path = shutil.which("time") or ("/usr/bin/time" if os.path.exists("/usr/bin/time") else None)
    if path is None:
        return None
    probe = subprocess.run([path, "--version"], capture_output=True, text=True)
    return path if "GNU" in probe.stdout + probe.stderr else None


def peak_rss_mib(argv, cwd, cpu=None, env=None):
    """Peak resident memory of one run of argv, and how it was measured."""
    timer = gnu_time()
    if timer is None:
        return run(argv, cwd, subprocess.DEVNULL, cpu, env)[2] / 1024, "wait4, upper bound"
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run([timer, "-f", "%M", "-o", out.name] + argv, cwd=cwd,
                       stdout=subprocess.DEVNULL, preexec_fn=on_cpu(cpu), env=env)
        return int(out.read().split()[-1]) / 1024, "GNU time"


def parallel_cats(logs, cwd):
    """Wall seconds of one cat per log, all started at once, to the last end."""
    start = time.perf_counter()
    procs = [subprocess.Popen(["cat", log], cwd=cwd, stdout=subprocess.DEVNULL)
             for log in logs]
    if any(p.wait() != 0 for p in procs):
        raise RuntimeError("cat failed")
    return time.perf_counter() - start


def passed(result):
    return result[1] == 0 and result[3].endswith("[Overall] test success!\n")


def read_limit(args, logs, cpu, variants):
    """(d) and (e), their runs taken in turn: for rsscheck by the way it
    chooses ("all", "one") and by each way forced ("all pread", ...), the
    cats, and each variant (name, arguments, corpus) by the way chosen
    ("all NAME", "one NAME"). Returns the lists of wall times by key, and
    the ways chosen ("chosen all", "chosen one"); None if rsscheck did not
    pass a corpus."""
    rsscheck = [os.path.abspath(args.rsscheck)]
    times = {"cats": [], "cat": [], "chosen all": [], "chosen one": []}
    for _ in range(args.rounds):
        for where, cpu_of_run in (("all", None), ("one", cpu)):
            for way in [CHOSEN] + WAYS:
                key = where if way == CHOSEN else f"{where} {way}"
                result = run(rsscheck, args.dir, subprocess.PIPE, cpu_of_run,
                             way_env(way, verbose=way == CHOSEN))
                if not passed(result):
                    return None
                times.setdefault(key, []).append(result[0])
                if way == CHOSEN:
                    times["chosen " + where].append(way_said(result[4]))
            if where == "all":
                times["cats"].append(parallel_cats(logs, args.dir))
            else:
                times["cat"].append(run(["cat"] + logs, args.dir, subprocess.DEVNULL, cpu)[0])
            for name, extra, directory in variants:
                result = run(rsscheck + extra, directory, subprocess.PIPE, cpu_of_run,
                             way_env(CHOSEN))
                if not passed(result):
                    return None
                times.setdefault(f"{where} {name}", []).append(result[0])
    return times


def spread(values):
    """A row's median and range, in milliseconds."""
    return (f"{statistics.median(values) * 1e3:7.1f} ms "
            f"({min(values) * 1e3:.1f}-{max(values) * 1e3:.1f})")


def chosen_counts(ways):
    return ", ".join(f"{w} {ways.count(w)} of {len(ways)}" for w in sorted(set(ways)))


def evict(directory, logs):
    """Drops the logs' pages from the page cache (theirs alone)."""
    for log in logs:
        fd = os.open(os.path.join(directory, log), os.O_RDONLY)
        try:
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        finally:
            os.close(fd)


def memory_row(args, logs, cpu):
    """(f): the highest peak of three runs over logs of --memory-records
    records, the first from a cold page cache, on one CPU and on all, by
    the way chosen and by each way."""
    directory = args.dir + "-memory"
    make_corpus(args.generator, directory, args.memory_records)
    size = args.memory_records * RECORD_LEN / 1e6
    print(f"(f) {QUEUES} logs of {size:.0f} MB: rsscheck peak RSS, highest of 3, "
          "the first cold (target < 64 MiB):")
    for where, cpu_of_run in ((f"CPU {cpu} alone", cpu), ("all CPUs", None)):
        row = []
        for way in [CHOSEN] + WAYS:
            peaks = []
            for i in range(3):
                if i == 0:
                    evict(directory, logs)
                peaks.append(peak_rss_mib([os.path.abspath(args.rsscheck)], directory,
                                          cpu_of_run, way_env(way)))
            row.append(f"{way} {max(p[0] for p in peaks):5.1f}")
        print(f"    {where:14s} " + ", ".join(row) + f" MiB ({peaks[0][1]})")


def load():
    return "load average %.2f %.2f %.2f" % os.getloadavg()


def blocks(output):
    return sorted(output.splitlines()[:-1]), output.splitlines()[-1:]


def main():
    args = parse_args()
    records = 100_000 if args.small else args.records
    make_corpus(args.generator, args.dir, records)
    # (name, rsscheck's extra arguments, corpus) of the rows beside the
    # default.
    variants = []
    for name, extra, key_args in KEY_ROWS:
        directory = f"{args.dir}-{key_args[0][:8]}-{key_args[1]}"
        make_corpus(args.generator, directory, records, key_args)
        variants.append((name, extra, directory))
    logs = [f"dump_log_{q}" for q in range(QUEUES)]
    total = QUEUES * records * RECORD_LEN

    # Warm the page cache so that all of them read the same cached files.
    for directory in [args.dir] + [v[2] for v in variants]:
        subprocess.run(["cat"] + logs, cwd=directory, stdout=subprocess.DEVNULL, check=True)

    fast = best_of(args.repeat, [os.path.abspath(args.rsscheck)], args.dir)
    keyed = [best_of(args.repeat, [os.path.abspath(args.rsscheck)] + extra, directory)
             for _, extra, directory in variants]
    base = best_of(args.repeat, [os.path.abspath(args.baseline)], args.dir)
    cat = best_of(args.repeat, ["cat"] + logs, args.dir, subprocess.DEVNULL)

    ok = True
    for name, res in [("rsscheck", fast), ("baseline", base)] + [
            (f"rsscheck, {v[0]}", r) for v, r in zip(variants, keyed)]:
        if not passed(res):
            print(f"{name} did not pass the corpus: exit status {res[1]}")
            ok = False
    if blocks(fast[3]) != blocks(base[3]):
        print("rsscheck and the baseline print different reports")
        ok = False

    cpus = sorted(os.sched_getaffinity(0))
    cores = len(cpus)
    mib, how = peak_rss_mib([os.path.abspath(args.rsscheck)], args.dir)
    print(f"before: {load()}")
    print(f"corpus: {QUEUES} logs x {records} records = {total / 1e9:.2f} GB, "
          f"{cores} CPUs, best of {args.repeat}")
    print(f"(a) rsscheck          {fast[0]:8.3f} s  {total / fast[0] / 1e9:6.2f} GB/s")
    print(f"(b) baseline          {base[0]:8.3f} s  {total / base[0] / 1e9:6.2f} GB/s")
    print(f"(c) cat > /dev/null   {cat[0]:8.3f} s  {total / cat[0] / 1e9:6.2f} GB/s")
    print(f"baseline / rsscheck   {base[0] / fast[0]:8.1f} x   (target >= 16)")
    print(f"cat / rsscheck        {cat[0] / fast[0]:8.2f} x   (target >= 1)")
    print(f"rsscheck peak RSS     {mib:8.1f} MiB (target < 64; {how})")
    if cores < 4:
        print("fewer than 4 CPUs: the speed targets do not apply")

    # The first CPU this run may use, whatever its number.
    cpu = cpus[0]
    limit = read_limit(args, logs, cpu, variants)
    if limit is None:
        print("rsscheck did not pass a corpus in the read-limit rounds")
        return 1
    med = {key: statistics.median(v) for key, v in limit.items() if not key.startswith("chosen")}
    one_mib, _ = peak_rss_mib([os.path.abspath(args.rsscheck)], args.dir, cpu, way_env(CHOSEN))
    ns = 1e9 / (QUEUES * records)
    print(f"read limit, medians (and ranges) of {args.rounds} rounds taken in turn:")
    print(f"(d) all {cores} CPUs, {QUEUES} cats in parallel {spread(limit['cats'])}:")
    for way in [CHOSEN] + WAYS:
        key = "all" if way == CHOSEN else f"all {way}"
        print(f"    rsscheck, {way:8s} {spread(limit[key])}: "
              f"{med[key] / med['cats']:5.2f} x the read limit (target <= 1)")
    print(f"    ways chosen: {chosen_counts(limit['chosen all'])}")
    print(f"(e) CPU {cpu} alone, one cat of the {QUEUES} logs {spread(limit['cat'])}:")
    for way in [CHOSEN] + WAYS:
        key = "one" if way == CHOSEN else f"one {way}"
        print(f"    rsscheck, {way:8s} {spread(limit[key])} "
              f"({med[key] * ns:5.2f} ns a record, {total / med[key] / 1e9:5.2f} GB/s): "
              f"{med[key] / med['cat']:5.2f} x the read limit (target <= 1)")
    print(f"    ways chosen: {chosen_counts(limit['chosen one'])}")
    print(f"rsscheck peak RSS on one CPU {one_mib:6.1f} MiB (target < 64; {how})")
    print("beside the default rows, each on its own corpus, by the way chosen, (a) best of "
          f"{args.repeat}, (d) and (e) in the same rounds:")
    for (name, _, _), res in zip(variants, keyed):
        print(f"{name:26s} (a) {res[0]:7.3f} s {res[0] / fast[0]:5.2f} x, "
              f"(d) {med['all ' + name]:7.3f} s {med['all ' + name] / med['all']:5.2f} x, "
              f"(e) {med['one ' + name]:7.3f} s {med['one ' + name] / med['one']:5.2f} x "
              "the default rows (target <= 1.10); against the read limit "
              f"(d) {med['all ' + name] / med['cats']:5.2f} x, "
              f"(e) {med['one ' + name] / med['cat']:5.2f} x")
    if args.memory_records:
        memory_row(args, logs, cpu)
    if args.judge_paths:
        judge = os.path.abspath(args.judge_paths)
        print("default key, length 96:")
        subprocess.run([judge, os.path.join(args.dir, "dump_log_0"), "0"], check=True)
        for (name, _, directory), (_, _, key_args) in zip(variants, KEY_ROWS):
            print(f"{name}:")
            subprocess.run([judge, os.path.join(directory, "dump_log_0"), "0", *key_args],
                           check=True)
    print(f"after: {load()}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
