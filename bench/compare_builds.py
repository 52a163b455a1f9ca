#!/usr/bin/python3
"""First syncs of two velmor builds against one seeded Radicale, taking turns.

  bench/compare_builds.py BEFORE AFTER [--sizes 2000,10000] [--runs 5] [--no-change] [--runner PATH]

BEFORE and AFTER are velmor binaries (two build trees, say of two commits).
For each N the server is seeded once (sync_bench.py's calendar of N items and
address book of N vCards, written straight into its storage); after one
uncounted first sync of each, every run syncs both into empty folders, the two
swapping places from one run to the next, so that what the server and the
machine do over the runs weighs on both alike. With --no-change each build
keeps one synced folder and every run syncs it again, with nothing changed on
either side. It prints each sync and the
medians of wall time, client CPU (user + system, from wait4 through bench_run),
its system and user parts and peak memory, with the ratio AFTER / BEFORE.
Standard library only; see sync_bench.py for the servers.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sync_bench  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--sizes", default="2000,10000")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-change", action="store_true",
                        help="time syncs of a folder in step with the server instead of first syncs")
    parser.add_argument("--runner", help="bench_run (default: beside BEFORE's tree, build*/bench/bench_run)")
    args = parser.parse_args()

    runner = args.runner or os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(args.before))),
                                         "bench", "bench_run")
    if not os.path.exists(runner):
        parser.error("no bench_run at %s (--runner)" % runner)
    sync_bench.RUNNER = runner
    clients = {"before": sync_bench.Client(args.before), "after": sync_bench.Client(args.after)}
    work = tempfile.mkdtemp(prefix="velmor-compare-")
    try:
        for n in [int(size) for size in args.sizes.split(",")]:
            compare(n, args.runs, clients, work, args.no_change)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def compare(n, runs, clients, work, no_change):
    root = tempfile.mkdtemp(prefix="radicale-%d-" % n, dir=work)
    seeded = sync_bench.Seeded("radicale", root, n)
    password = seeded.state["password"]
    samples = {name: [] for name in clients}
    try:
        def sync(name, tag):
            folder = os.path.join(root, "%s-%s" % (name, tag))
            result = clients[name].sync(seeded.account, folder, password)
            sync_bench.check_totals(result, {"new": 2 * n}, "first sync")
            shutil.rmtree(folder)
            return result

        def sync_again(name, tag):
            result = clients[name].sync(seeded.account, os.path.join(root, name), password)
            sync_bench.check_totals(result, {"new": 0, "unchanged": 2 * n}, "no-change sync")
            return result

        if no_change:
            for name in clients:
                first = clients[name].sync(seeded.account, os.path.join(root, name), password)
                sync_bench.check_totals(first, {"new": 2 * n}, "first sync")
                sync_again(name, "warm")
            sync = sync_again
        else:
            for name in clients:
                sync(name, "warm")
        for run in range(runs):
            for name in (("before", "after") if run % 2 == 0 else ("after", "before")):
                result = sync(name, run)
                samples[name].append(result)
                print("N=%d %s run %d %-6s wall %6.0f ms  CPU %5.0f ms  system %5.0f ms  peak RSS %.1f MiB"
                      % (n, "no-change" if no_change else "first", run, name, result["wall"] * 1000, result["cpu"] * 1000, result["sys"] * 1000,
                         result["rss"] / 1024), flush=True)
    finally:
        seeded.stop()

    figures = (("wall ms", lambda s: s["wall"] * 1000), ("client CPU ms", lambda s: s["cpu"] * 1000),
               ("of it system ms", lambda s: s["sys"] * 1000), ("of it user ms", lambda s: (s["cpu"] - s["sys"]) * 1000),
               ("peak RSS MiB", lambda s: s["rss"] / 1024))
    print("N=%d, %s syncs, medians of %d runs each:" % (n, "no-change" if no_change else "first", runs))
    for label, value in figures:
        before = statistics.median(value(s) for s in samples["before"])
        after = statistics.median(value(s) for s in samples["after"])
        print("  %-16s before %9.1f  after %9.1f  after/before %.2f" % (label, before, after, after / before), flush=True)


if __name__ == "__main__":
    main()
