#!/usr/bin/python3
"""Where a velmor sync's wall time goes, request by request.

  bench/sync_breakdown.py [--sizes 1000,5000] [--servers radicale,xandikos] [--runs 3]
                          [--steps first,1%-change] [--velmor PATH --runner PATH]

For each server and N it seeds one calendar and one address book of N items
(sync_bench.Seeded, tokens warmed as bench/peer_bench.py does) and runs
`velmor --trace FILE sync` for each step (first: into an empty folder;
no-change; 1%-change: after 1% of the items changed), --runs times. From the
transcript's timestamps it splits the wall time into the process start (to
the first request), each request (sent to answered), the client's time
between requests, and the tail (last answer to the process's exit: the last
files, the file system flush, the state's commit, teardown); beside each
request, the server's own time for it, the same request sent again alone by
a minimal client (median of 3). A second run of each step under
`strace --seccomp-bpf -T` gives the time spent in syncfs/fsync/fdatasync.
Medians over the runs.
"""

import argparse
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sync_bench  # noqa: E402
import peer_bench  # noqa: E402

RECORD = re.compile(rb"^(-->|<--) (\d+) (\S+) (.*)$")


def parse_trace(path):
    """[(exchange, start s, end s, method, url, headers, body)] from a transcript."""
    with open(path, "rb") as f:
        text = f.read()
    requests = {}
    answers = {}
    current = None
    for block in re.split(rb"\n(?=(?:-->|<--) \d+ )", text):
        lines = block.split(b"\n")
        found = RECORD.match(lines[0])
        if not found:
            continue
        kind, exchange, stamp, rest = found.groups()
        at = datetime.datetime.fromisoformat(stamp.decode().replace("Z", "+00:00")).timestamp()
        if kind == b"-->":
            method, url = rest.split(b" ", 1)
            headers = []
            body_lines = []
            in_body = False
            for line in lines[1:]:
                if in_body:
                    body_lines.append(line)
                elif line == b"":
                    in_body = True
                else:
                    name, _, value = line.partition(b":")
                    headers.append((name.decode().strip(), value.decode().strip()))
            current = requests[int(exchange)] = {"start": at, "method": method.decode(), "url": url.decode(),
                                                 "headers": headers, "body": b"\n".join(body_lines).rstrip(b"\n")}
        else:
            answers[int(exchange)] = (at, rest.split(b" ", 1)[0].decode())
    result = []
    for exchange in sorted(requests):
        request = requests[exchange]
        request["end"], request["status"] = answers.get(exchange, (request["start"], "?"))
        request["label"] = label(request)
        result.append(request)
    del current
    return result


def label(request):
    depth = dict((k.lower(), v) for k, v in request["headers"]).get("depth", "")
    names = re.findall(rb"<(?:\w+:)?([\w-]+)[ />]", request["body"])
    names = [n.decode() for n in names if n not in (b"prop", b"propfind", b"xml")]
    path = request["url"].split("/", 3)[-1] if request["url"].count("/") >= 3 else request["url"]
    what = names[0] if request["method"] == "REPORT" and names else "+".join(names[:3])
    return "%s %s Depth %s /%s" % (request["method"], what, depth or "-", path)


def server_time(seeded, request, times=3):
    """The server's time for one recorded request, sent alone (median of `times`)."""
    path = "/" + request["url"].split("/", 3)[-1] if "://" in request["url"] else request["url"]
    headers = {k: v for k, v in request["headers"]
               if k.lower() not in ("authorization", "content-length", "connection", "accept-encoding")}
    spans = []
    for _ in range(times):
        http = sync_bench.davservers.Http(seeded.state["port"], seeded.state["user"], seeded.state["password"])
        http.conn.timeout = 600
        try:
            start = time.monotonic()
            http.request(request["method"], path, request["body"] or None, headers)
            spans.append(time.monotonic() - start)
        finally:
            http.close()
    return statistics.median(spans)


def traced_run(args, seeded, folder, trace):
    env = dict(os.environ, VELMOR_PASSWORD=sync_bench.PASSWORD)
    command = [args.velmor, "--trace", trace, "sync", seeded.account, folder, "--protocol", "caldav,carddav",
               "--user", sync_bench.USER]
    os.sync()
    started = time.time()
    wall, cpu, rss, _, system = sync_bench.run_measured(command, env)
    return started, started + wall, wall, cpu, system, rss


def flush_time(args, seeded, folder):
    """Seconds in syncfs/fsync/fdatasync over one run (strace, only those calls stopped)."""
    env = dict(os.environ, VELMOR_PASSWORD=sync_bench.PASSWORD)
    with tempfile.NamedTemporaryFile(prefix="bench-strace-") as out:
        os.sync()
        subprocess.run(["strace", "-f", "--seccomp-bpf", "-T", "-e", "trace=syncfs,fsync,fdatasync", "-o", out.name,
                        args.velmor, "sync", seeded.account, folder, "--protocol", "caldav,carddav", "--user",
                        sync_bench.USER], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        total = 0.0
        calls = {}
        for line in open(out.name, encoding="utf-8", errors="replace"):
            found = re.search(r"(\w+)\(.*<([\d.]+)>$", line.strip())
            if found:
                total += float(found.group(2))
                calls[found.group(1)] = calls.get(found.group(1), 0) + 1
        return total, calls


def breakdown(server, n, args, work):
    seeded = sync_bench.Seeded(server, os.path.join(work, "servers-%s-%d" % (server, n)), n)
    steps = args.steps.split(",")
    try:
        peer_bench.warm_tokens(seeded)
        rows = {step: [] for step in steps}
        for run in range(args.runs):
            folder = os.path.join(work, "%s-%d-%d" % (server, n, run))
            flushes = os.path.join(work, "%s-%d-%d-strace" % (server, n, run))
            for step in sync_bench.STEPS:
                if step == "1%-change":
                    seeded.change_one_percent()
                    peer_bench.warm_tokens(seeded)
                trace = os.path.join(work, "trace-%s-%d-%s-%d" % (server, n, step, run))
                started, ended, wall, cpu, system, rss = traced_run(args, seeded, folder, trace)
                flush, calls = flush_time(args, seeded, flushes)
                if step not in steps:
                    continue
                requests = parse_trace(trace)
                for request in requests:
                    request["server"] = server_time(seeded, request)
                gaps = sum(max(0.0, b["start"] - a["end"]) for a, b in zip(requests, requests[1:]))
                rows[step].append({
                    "wall": wall, "cpu": cpu, "system": system, "rss": rss / 1024.0,
                    "start": requests[0]["start"] - started if requests else 0.0,
                    "tail": ended - requests[-1]["end"] if requests else 0.0,
                    "gaps": gaps, "flush": flush, "calls": calls,
                    "requests": [(r["label"], r["end"] - r["start"], r["server"]) for r in requests],
                })
            shutil.rmtree(folder, ignore_errors=True)
            shutil.rmtree(flushes, ignore_errors=True)
        for step in steps:
            report(server, n, step, rows[step])
    finally:
        seeded.stop()


def report(server, n, step, runs):
    med = lambda key: statistics.median(r[key] for r in runs)  # noqa: E731
    print("\n### %s N=%d %s (medians of %d runs, load %.1f)\n" % (server, n, step, len(runs), os.getloadavg()[0]))
    print("| part | wall s | server s |")
    print("|---|---:|---:|")
    print("| process start to first request | %.3f | |" % med("start"))
    counts = {len(r["requests"]) for r in runs}
    if len(counts) == 1:
        for i, (name, _, _) in enumerate(runs[0]["requests"]):
            print("| %s | %.3f | %.3f |" % (name, statistics.median(r["requests"][i][1] for r in runs),
                                             statistics.median(r["requests"][i][2] for r in runs)))
    else:
        print("| (requests differ between runs: %s) | | |" % sorted(counts))
    print("| client between requests | %.3f | |" % med("gaps"))
    print("| last answer to exit | %.3f | |" % med("tail"))
    print("| of the run: syncfs/fsync (strace run) | %.3f | |" % med("flush"))
    print("| **wall** | **%.3f** | **%.3f** |" % (med("wall"), statistics.median(sum(q[2] for q in r["requests"]) for r in runs)))
    print("\nclient CPU %.3f s (system %.3f s), peak RSS %.0f MiB, flush calls %s" % (
        med("cpu"), med("system"), med("rss"), runs[0]["calls"]), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", default="1000,5000")
    parser.add_argument("--servers", default="radicale,xandikos")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--steps", default="first,1%-change")
    parser.add_argument("--velmor", default=os.path.join(sync_bench.SOURCE, "build", "tools", "velmor", "velmor"))
    parser.add_argument("--runner", default=os.path.join(sync_bench.SOURCE, "build", "bench", "bench_run"))
    args = parser.parse_args()
    sync_bench.RUNNER = args.runner
    with tempfile.TemporaryDirectory(prefix="velmor-breakdown-") as work:
        for server in args.servers.split(","):
            for n in [int(s) for s in args.sizes.split(",")]:
                breakdown(server, n, args, work)


if __name__ == "__main__":
    main()
