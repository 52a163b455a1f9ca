#!/usr/bin/python3
"""Peak memory of velmor sync by N, builds side by side on the same seeded servers.

  bench/memory_bench.py [--sizes 1000,5000,20000] [--servers radicale,xandikos]
                        [--velmor [LABEL=]PATH,...] [--runs 1] [--skip STEP@SERVER:N,...]

For each server and N it seeds one calendar and one address book of N items
(sync_bench.Seeded) and runs, build after build, a first sync into an empty
folder, a no-change sync and a sync after 1% of each collection changed (the
change made once, then synced by every build). Each figure is the median of
--runs runs: wall seconds, CPU seconds (user + system) and peak RSS (MiB,
the largest of the runs). The builds take turns within each step, so that
the load of the machine weighs on them alike. --skip leaves a step out on one
server and size (1%-change@xandikos:20000: Xandikos answers a multiget in time
proportional to hrefs x collection size).
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import peer_bench  # noqa: E402
import sync_bench  # noqa: E402


def builds(spec):
    result = []
    for index, part in enumerate(spec.split(",")):
        label, _, path = part.rpartition("=")
        result.append((label or ("build%d" % index if "," in spec else "velmor"), path))
    return result


def bench(server, n, args, work, rows):
    seeded = sync_bench.Seeded(server, os.path.join(work, "servers-%s-%d" % (server, n)), n)
    skipped = args.skip.split(",")
    steps = [s for s in sync_bench.STEPS if "%s@%s:%d" % (s, server, n) not in skipped]
    try:
        figures = {(label, step): [] for label, _ in args.builds for step in steps}
        peer_bench.warm_tokens(seeded)
        for run in range(args.runs):
            folders = {label: os.path.join(work, "%s-%d-%s-%d" % (server, n, label, run)) for label, _ in args.builds}
            for step in steps:
                if step == "1%-change":
                    seeded.change_one_percent()
                    peer_bench.warm_tokens(seeded)
                # Turn by turn: which build goes first changes from run to run.
                order = args.builds[run % len(args.builds):] + args.builds[:run % len(args.builds)]
                for label, path in order:
                    figures[(label, step)].append(peer_bench.measure("velmor", seeded, folders[label], path))
            for folder in folders.values():
                shutil.rmtree(folder, ignore_errors=True)
        load = os.getloadavg()[0]
        for step in steps:
            for label, _ in args.builds:
                values = figures[(label, step)]
                row = {"server": server, "n": n, "step": step, "build": label, "load": load,
                       "wall": statistics.median(v["wall"] for v in values),
                       "cpu": statistics.median(v["cpu"] for v in values),
                       "rss": max(v["rss"] for v in values) / 1024.0}
                rows.append(row)
                print("| %s | %d | %s | %s | %.2f | %.2f | %.1f | %.1f |" % (server, n, step, label, row["wall"], row["cpu"], row["rss"],
                                                                            load), flush=True)
    finally:
        seeded.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", default="1000,5000,20000")
    parser.add_argument("--servers", default="radicale,xandikos")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--velmor", default=os.path.join(sync_bench.SOURCE, "build", "tools", "velmor", "velmor"),
                        help="the builds to compare, LABEL=PATH separated by commas")
    parser.add_argument("--runner", default=os.path.join(sync_bench.SOURCE, "build", "bench", "bench_run"))
    parser.add_argument("--skip", default="")
    args = parser.parse_args()
    args.builds = builds(args.velmor)
    sync_bench.RUNNER = args.runner
    print("| server | N | sync | build | wall s | CPU s | peak MiB | load |")
    print("|---|---:|---|---|---:|---:|---:|---:|")
    rows = []
    with tempfile.TemporaryDirectory(prefix="velmor-memory-") as work:
        for server in args.servers.split(","):
            for n in [int(s) for s in args.sizes.split(",")]:
                bench(server, n, args, work, rows)


if __name__ == "__main__":
    main()
