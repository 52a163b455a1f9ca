#!/usr/bin/python3
"""velmor sync beside its peers, in the same run, on the same seeded servers.

  bench/peer_bench.py [--sizes 1000,5000] [--servers radicale,xandikos] [--runs 1]
                      [--velmor PATH --runner PATH] [--before PATH] [--skip CLIENT@SERVER:N,...]

For each server and N it seeds one calendar and one address book of N items
(sync_bench.Seeded) and times, client by client, a first sync into an empty
folder, a no-change sync and a sync after 1% of each collection changed:

  velmor       velmor sync (this tree)
  before       with --before: velmor sync of another build (say of the commit before),
               taking turns with the others; its ratio to the fastest peer is the last column
  caldav       bench/peer_caldav.py on python3-caldav (Debian): the reference
  vdirsyncer   vdirsyncer sync (Debian), one pair per collection
  tsdav        bench/peer_tsdav.js on tsdav (npm, in VELMOR_BENCH_NODE), the
               requests of the reference; left out when it is not installed

Each figure is the median wall time of --runs runs, with the client's peak
RSS; from one run to the next, another client goes first. --skip leaves a client out on one server and size (vdirsyncer@xandikos:5000:
Xandikos answers a multiget in time proportional to hrefs x collection size).
Packages: scripts/bootstrap-bench.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sync_bench  # noqa: E402

NODE_DIR = os.environ.get("VELMOR_BENCH_NODE", os.path.join(os.path.expanduser("~"), ".cache", "velmor-bench"))
PEERS = ["caldav", "vdirsyncer"]
if shutil.which("node") and os.path.exists(os.path.join(NODE_DIR, "node_modules", "tsdav", "package.json")):
    PEERS.append("tsdav")
CLIENTS = ["velmor"] + PEERS


def vdirsyncer_config(seeded, folder):
    url = seeded.url
    lines = ['[general]', 'status_path = "%s/status/"' % folder]
    for name, ext in (("calendar", ".ics"), ("addressbook", ".vcf")):
        kind = "caldav" if name == "calendar" else "carddav"
        local = os.path.join(folder, name)
        os.makedirs(local, exist_ok=True)
        lines += ['[pair %s]' % name, 'a = "%s_remote"' % name, 'b = "%s_local"' % name, 'collections = null',
                  'conflict_resolution = "a wins"',
                  '[storage %s_remote]' % name, 'type = "%s"' % kind, 'url = "%s%s"' % (url, seeded.state[name]),
                  'username = "%s"' % sync_bench.USER, 'password = "%s"' % sync_bench.PASSWORD,
                  '[storage %s_local]' % name, 'type = "filesystem"', 'path = "%s"' % local, 'fileext = "%s"' % ext]
    path = os.path.join(folder, "config")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def command(client, seeded, folder, velmor):
    if client in ("velmor", "before"):
        env = dict(os.environ, VELMOR_PASSWORD=sync_bench.PASSWORD)
        return [velmor, "sync", seeded.account, folder, "--protocol", "caldav,carddav", "--user", sync_bench.USER], env
    if client == "caldav":
        return ["/usr/bin/python3", os.path.join(HERE, "peer_caldav.py"), seeded.url, sync_bench.USER, sync_bench.PASSWORD, folder,
                seeded.state["calendar"], seeded.state["addressbook"]], dict(os.environ)
    if client == "tsdav":
        return ["node", os.path.join(HERE, "peer_tsdav.js"), seeded.url, sync_bench.USER, sync_bench.PASSWORD, folder,
                seeded.state["calendar"], seeded.state["addressbook"]], dict(os.environ, VELMOR_BENCH_NODE=NODE_DIR)
    config = os.path.join(folder, "config")
    if not os.path.exists(config):
        # Its pairs are named once before the first sync (not timed).
        config = vdirsyncer_config(seeded, folder)
        subprocess.run(["vdirsyncer", "-c", config, "discover"], input=b"y\ny\ny\ny\n", check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return ["vdirsyncer", "-c", config, "sync"], dict(os.environ)


def warm_tokens(seeded):
    """Radicale computes a collection's sync token on first use after a
    change (3 s at N=1000): asked once here, untimed, so that the client that
    happens to come first does not pay it for the others."""
    http = sync_bench.davservers.Http(seeded.state["port"], seeded.state["user"], seeded.state["password"])
    http.conn.timeout = 3600
    body = (b'<sync-collection xmlns="DAV:"><sync-token/><sync-level>1</sync-level>'
            b'<prop><getetag/></prop></sync-collection>')
    try:
        for collection in seeded.collections:
            http.request("REPORT", seeded.state[collection], body, {"Depth": "0", "Content-Type": "application/xml"})
    finally:
        http.close()


def measure(client, seeded, folder, velmor):
    os.makedirs(folder, exist_ok=True)
    cmd, env = command(client, seeded, folder, velmor)
    os.sync()
    wall, cpu, rss, _, _ = sync_bench.run_measured(cmd, env)
    return {"wall": wall, "cpu": cpu, "rss": rss}


def bench(server, n, args, work, rows):
    seeded = sync_bench.Seeded(server, os.path.join(work, "servers-%s-%d" % (server, n)), n)
    clients = [c for c in CLIENTS if "%s@%s:%d" % (c, server, n) not in args.skip.split(",")]
    try:
        figures = {(client, step): [] for client in clients for step in sync_bench.STEPS}
        warm_tokens(seeded)
        for run in range(args.runs):
            folders = {client: os.path.join(work, "%s-%d-%s-%d" % (server, n, client, run)) for client in clients}
            for step in sync_bench.STEPS:
                if step == "1%-change":
                    seeded.change_one_percent()
                    warm_tokens(seeded)
                # The clients take turns going first, so that none of them
                # always meets the file system right after the last run's
                # folders were removed.
                for client in clients[run % len(clients):] + clients[:run % len(clients)]:
                    figures[(client, step)].append(measure(client, seeded, folders[client], args.before if client == "before" else args.velmor))
            for folder in folders.values():
                shutil.rmtree(folder, ignore_errors=True)
        for step in sync_bench.STEPS:
            row = {"server": server, "n": n, "step": step, "load": os.getloadavg()[0]}
            for client in clients:
                values = figures[(client, step)]
                row[client] = statistics.median(v["wall"] for v in values)
                row[client + "_rss"] = max(v["rss"] for v in values) / 1024.0
            rows.append(row)
            print_row(row)
    finally:
        seeded.stop()


def print_row(row):
    fastest = min(row[p] for p in PEERS if p in row)
    walls = " | ".join("%.2f" % row[c] if c in row else "" for c in CLIENTS)
    memory = " | ".join("%.0f" % row[c + "_rss"] if c in row else "" for c in CLIENTS)
    before = " %.2f |" % (row["before"] / fastest) if "before" in row else ""
    print("| %s | %d | %s | %s | %.2f | %s | %.1f |%s" % (row["server"], row["n"], row["step"], walls, row["velmor"] / fastest, memory,
                                                        row["load"], before), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", default="1000,5000")
    parser.add_argument("--servers", default="radicale,xandikos")
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--velmor", default=os.path.join(sync_bench.SOURCE, "build", "tools", "velmor", "velmor"))
    parser.add_argument("--runner", default=os.path.join(sync_bench.SOURCE, "build", "bench", "bench_run"))
    parser.add_argument("--before", help="another velmor build to time beside this one")
    parser.add_argument("--skip", default="")
    args = parser.parse_args()
    sync_bench.RUNNER = args.runner
    if args.before:
        CLIENTS.insert(1, "before")
    print("| server | N | sync | %s | velmor/fastest peer | %s | load |%s" % (" | ".join(c + " s" for c in CLIENTS),
                                                                        " | ".join(c + " MiB" for c in CLIENTS),
                                                                        " before/fastest peer |" if args.before else ""))
    print("|---|---:|---|" + "---:|" * (2 * len(CLIENTS) + 2 + (1 if args.before else 0)))
    rows = []
    with tempfile.TemporaryDirectory(prefix="velmor-peers-") as work:
        for server in args.servers.split(","):
            for n in [int(s) for s in args.sizes.split(",")]:
                bench(server, n, args, work, rows)


if __name__ == "__main__":
    main()
