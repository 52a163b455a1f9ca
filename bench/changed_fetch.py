#!/usr/bin/python3
"""Where a 1%-change sync spends its time, and what fetching the changed items costs.

  bench/changed_fetch.py [--server xandikos] [--n 5000] [--runs 3] [--velmor PATH]
                         [--clients velmor,caldav,tsdav]

Seeds one calendar and one address book of N items (sync_bench.Seeded), has
each client do a first sync through a recording proxy, changes 1% of each
collection, and prints every request of each client's next sync with its time
on the server. Then it sends, straight to the server, the ways of fetching
what changed (from the token read before the change), --runs times each in
turns, one request at a time on one kept-alive connection, and prints the
median seconds per collection:

  sync-etag         sync-collection asking for getetag
  sync-data         sync-collection asking for getetag and the data
  multiget-all      one multiget of every changed href
  multiget-10       multigets of 10 hrefs
  multiget-1        one multiget per href
  get               one GET per href
  query-data        one calendar-query / addressbook-query of the whole collection with the data
"""

import argparse
import os
import re
import shutil
import statistics
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import peer_bench  # noqa: E402
import sync_bench  # noqa: E402

davservers = sync_bench.davservers
DAV = "DAV:"
CAL = "urn:ietf:params:xml:ns:caldav"
CARD = "urn:ietf:params:xml:ns:carddav"


class Via:
    """The seeded server as a client sees it through the proxy."""

    def __init__(self, seeded, port):
        self.state = seeded.state
        self.url = "http://%s:%d" % (davservers.HOST, port)
        self.account = self.url + seeded.state["principal"]


def describe(e):
    body = e["body"].decode(errors="replace")
    kind = e["method"]
    root = re.search(r"<(?:\w+:)?([\w-]+)[\s>]", re.sub(r"<\?xml[^>]*\?>", "", body))
    if root:
        kind += " " + root.group(1)
    extra = []
    hrefs = len(re.findall(r"</(?:\w+:)?href>", body))
    if hrefs:
        extra.append("%d hrefs" % hrefs)
    if "calendar-data" in body or "address-data" in body:
        extra.append("with data")
    if e["method"] == "PROPFIND":
        extra.append("depth " + dict((k.lower(), v) for k, v in e["headers"]).get("depth", "?"))
    return "%s%s" % (kind, " (%s)" % ", ".join(extra) if extra else "")


def print_trace(client, exchanges):
    if not exchanges:
        return
    t0 = exchanges[0]["start"]
    total = exchanges[-1]["end"] - t0
    busy = sum(e["end"] - e["start"] for e in exchanges)
    print("\n%s: %d requests, %.2f s from the first request to the last answer, %.2f s on the server"
          % (client, len(exchanges), total, busy))
    for e in exchanges:
        print("  %6.3f  %6.3f s  %3d  %7d B  %-40s %s" % (e["start"] - t0, e["end"] - e["start"], e["status"],
                                                     len(e["answer"]), describe(e), e["path"][-40:]))


def sync_collection(http, path, token, data):
    prop = "<d:getetag/>"
    if data:
        prop += "<c:calendar-data/>" if "calendar" in path or "cal" in path else "<r:address-data/>"
    body = ('<d:sync-collection xmlns:d="DAV:" xmlns:c="%s" xmlns:r="%s"><d:sync-token>%s</d:sync-token>'
            '<d:sync-level>1</d:sync-level><d:prop>%s</d:prop></d:sync-collection>' % (CAL, CARD, token, prop))
    status, _, answer = http.request("REPORT", path, body.encode(), {"Depth": "0", "Content-Type": "application/xml"})
    davservers.expect(status, (207,), "REPORT sync-collection " + path)
    return answer


def changed_hrefs(answer):
    tree = ET.fromstring(answer)
    hrefs = []
    for response in tree.findall("{DAV:}response"):
        href = response.findtext("{DAV:}href")
        if response.find("{DAV:}propstat") is not None:
            hrefs.append(href)
    return tree.findtext("{DAV:}sync-token"), hrefs


def multiget(http, path, contacts, hrefs):
    if contacts:
        body = ('<r:addressbook-multiget xmlns:d="DAV:" xmlns:r="%s"><d:prop><d:getetag/><r:address-data/></d:prop>%s'
                '</r:addressbook-multiget>' % (CARD, "".join("<d:href>%s</d:href>" % h for h in hrefs)))
    else:
        body = ('<c:calendar-multiget xmlns:d="DAV:" xmlns:c="%s"><d:prop><d:getetag/><c:calendar-data/></d:prop>%s'
                '</c:calendar-multiget>' % (CAL, "".join("<d:href>%s</d:href>" % h for h in hrefs)))
    status, _, answer = http.request("REPORT", path, body.encode(), {"Depth": "1", "Content-Type": "application/xml"})
    davservers.expect(status, (207,), "REPORT multiget " + path)
    return answer


def query(http, path, contacts):
    if contacts:
        body = ('<r:addressbook-query xmlns:d="DAV:" xmlns:r="%s"><d:prop><d:getetag/><r:address-data/></d:prop>'
                '<r:filter/></r:addressbook-query>' % CARD)
    else:
        body = ('<c:calendar-query xmlns:d="DAV:" xmlns:c="%s"><d:prop><d:getetag/><c:calendar-data/></d:prop>'
                '<c:filter><c:comp-filter name="VCALENDAR"/></c:filter></c:calendar-query>' % CAL)
    status, _, answer = http.request("REPORT", path, body.encode(), {"Depth": "1", "Content-Type": "application/xml"})
    davservers.expect(status, (207,), "REPORT query " + path)
    return answer


def ways(http, path, contacts, token, hrefs):
    def batches(size):
        def run():
            for i in range(0, len(hrefs), size):
                multiget(http, path, contacts, hrefs[i:i + size])
        return run

    def gets():
        for href in hrefs:
            status, _, _ = http.request("GET", davservers.quote_path(href) if "%" not in href else href)
            davservers.expect(status, (200,), "GET " + href)

    return [
        ("sync-etag", lambda: sync_collection(http, path, token, False)),
        ("sync-data", lambda: sync_collection(http, path, token, True)),
        ("multiget-all", batches(len(hrefs))),
        ("multiget-10", batches(10)),
        ("multiget-1", batches(1)),
        ("get", gets),
        ("query-data", lambda: query(http, path, contacts)),
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--server", default="xandikos")
    parser.add_argument("--n", type=int, default=5000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--clients", default="velmor,caldav,tsdav")
    parser.add_argument("--velmor", default=os.path.join(sync_bench.SOURCE, "build", "tools", "velmor", "velmor"))
    parser.add_argument("--runner", default=os.path.join(sync_bench.SOURCE, "build", "bench", "bench_run"))
    args = parser.parse_args()
    sync_bench.RUNNER = args.runner
    clients = [c for c in args.clients.split(",") if c and (c == "velmor" or c in peer_bench.PEERS)]
    with tempfile.TemporaryDirectory(prefix="velmor-changed-") as work:
        seeded = sync_bench.Seeded(args.server, os.path.join(work, "server"), args.n)
        try:
            recorder = sync_bench.Recorder(seeded.state["port"])
            via = Via(seeded, recorder.port)
            http = davservers.Http(seeded.state["port"], seeded.state["user"], seeded.state["password"])
            http.conn.timeout = 3600
            peer_bench.warm_tokens(seeded)
            tokens = {}
            for collection in seeded.collections:
                tokens[collection], _ = changed_hrefs(sync_collection(http, seeded.state[collection], "", False))
            folders = {c: os.path.join(work, c) for c in clients}
            for client in clients:
                os.makedirs(folders[client], exist_ok=True)
                cmd, env = peer_bench.command(client, via, folders[client], args.velmor)
                sync_bench.run_measured(cmd, env)
            recorder.take()
            direct = os.path.join(work, "velmor-direct")
            if "velmor" in clients:
                os.makedirs(direct)
                cmd, env = peer_bench.command("velmor", seeded, direct, args.velmor)
                sync_bench.run_measured(cmd, env)
            seeded.change_one_percent()
            peer_bench.warm_tokens(seeded)
            print("%s, N=%d, load %.1f" % (args.server, args.n, os.getloadavg()[0]))
            for client in clients:
                cmd, env = peer_bench.command(client, via, folders[client], args.velmor)
                wall, _, _, _, _ = sync_bench.run_measured(cmd, env)
                exchanges = recorder.take()
                print_trace("%s (wall %.2f s through the proxy)" % (client, wall), exchanges)
            if "velmor" in clients:
                # Once more without the proxy, velmor's own trace: its
                # timestamps show the time between an answer and the next
                # request on the client's side.
                seeded.change_one_percent()
                peer_bench.warm_tokens(seeded)
                trace = os.path.join(work, "trace.txt")
                cmd, env = peer_bench.command("velmor", seeded, direct, args.velmor)
                cmd = [cmd[0], "--trace", trace] + cmd[1:]
                wall, _, _, _, _ = sync_bench.run_measured(cmd, env)
                print("\nvelmor --trace, straight to the server (wall %.2f s):" % wall)
                with open(trace, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        if line.startswith(("-->", "<--")):
                            print("  " + line.rstrip()[:150])
            print("\nfetching what changed, straight to the server, medians of %d, seconds (load %.1f):"
                  % (args.runs, os.getloadavg()[0]))
            for collection in seeded.collections:
                path = seeded.state[collection]
                _, hrefs = changed_hrefs(sync_collection(http, path, tokens[collection], False))
                todo = ways(http, path, collection == "addressbook", tokens[collection], hrefs)
                times = {name: [] for name, _ in todo}
                for _ in range(args.runs):
                    for name, run in todo:
                        start = time.monotonic()
                        run()
                        times[name].append(time.monotonic() - start)
                print("  %s (%d changed): %s" % (collection, len(hrefs), ", ".join(
                    "%s %.3f" % (name, statistics.median(times[name])) for name, _ in todo)))
            http.close()
        finally:
            seeded.stop()


if __name__ == "__main__":
    main()
