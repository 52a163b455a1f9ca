#!/usr/bin/python3
"""End-to-end benchmark of `velmor sync` against Radicale and Xandikos on loopback.

  bench/sync_bench.py [--sizes 1000,5000] [--servers radicale,xandikos] [--runs 5]
                      [--build DIR | --velmor PATH --parse PATH] [--out DIR]

For each server and each N it starts the server (scripts/davservers.py) with one
calendar of N items (events, every ninth recurring, one in twenty a to-do) and
one address book of N vCards, written straight into the server's storage (a PUT
per item costs the servers O(N) each), and measures:

  first      `velmor sync` into an empty folder
  no-change  a second sync with nothing changed on the server
  1%-change  a sync after 1% of the items of each collection changed on the server
             (which, as after seeding, lists its collections once before the
             sync, so that re-reading the changed items weighs on neither the
             client's sync nor the replay)

each as the median of several runs of the client's wall time, CPU time (user +
system, from wait4) and peak resident memory. Next to it:

  idle       in the recorded sync, the time between the first request and the
             last answer during which no request was in flight: what the server
             waited for the client
  server     the server alone answering the same requests: the requests of a sync
             recorded by a proxy are sent again, bodies and headers as they were,
             by a minimal keep-alive HTTP client with the same concurrency (a request
             waits for every request that had finished before it started), right
             before or after the client's sync of the same step, the two swapping
             places from one run to the next
  parse      the bare cost of parsing the recorded answers of a first sync with
             QDomDocument, namespaces on (bench_parse)
  files      the system time of a plain loop of open, write and close creating the
             files of a first sync (same folders, names and bytes) in an empty
             folder: the kernel's share of storing one file per item, which the
             client cannot go below
  user       the client's user time less the idle sync's, against parse: its own
             code without the kernel's share
  start      the client's process start (`velmor --version`), and an idle sync
             (start and network stack, against a port that refuses): the fixed
             cost that the ratios leave out

CPU time and peak memory come from wait4 in bench_run, which forks the client.

and prints one table; a second one gives the first sync of 1, 4 and 16 calendars
(--collections) of 500 events each, for the client's memory. Xandikos is measured up to --xandikos-max items (1000):
its multiget costs it O(N) per href. Without --velmor/--parse it configures and builds a
RelWithDebInfo tree in --build (default: build-bench beside the sources).
--instructions also counts, with valgrind's callgrind, the instructions of one first sync
(all threads) and of one pass of the bare parse: figures that do not move with the
machine's load, next to the times that do.
--smoke runs N=50 once on both servers and checks the syncs' results (ctest).
Standard library only; the servers are the Debian packages.
"""

import argparse
import gzip
import http.client
import http.server
import json
import os
import re
import resource
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "scripts"))
import davservers  # noqa: E402

USER, PASSWORD = "bench", "secret"
STEPS = ("first", "no-change", "1%-change")
# Xandikos answers a multiget by walking the whole collection for every href
# (its get_member() iterates the store), so a first sync costs it O(N^2):
# 45 s at N=1000, and about 25 times that at N=5000.
XANDIKOS_MAX = 1000
# Connections the client opens to one host at most (QNetworkAccessManager's
# limit); the replay uses as many as the recording shows, up to this.
MAX_CONNECTIONS = 6


# --- seeding ------------------------------------------------------------------

def todo_count(n):
    return n // 20


def calendar_items(n):
    return davservers.make_events(n - todo_count(n)) + davservers.make_todos(todo_count(n))


def item_text(item, server, edit=0):
    """The stored text of an item; edit > 0 gives its edit-th changed version."""
    body = item["body"]
    if edit:
        key = "FN" if body.name == "VCARD" else "SUMMARY"
        props = [(k, v + " (edit %d)" % edit if k == key else v) for k, v in body.props]
        body = davservers.Component(body.name, props, body.children)
    if body.name == "VCARD":
        return davservers.serialize(body, server)
    item = dict(item, body=body)
    return davservers.calendar_text(item, server)


class Seeded:
    """A started server with its collections filled on disk."""

    def __init__(self, server, root, n):
        self.name = server
        self.n = n
        self.server = davservers.Server(server, os.path.join(root, server), USER, PASSWORD,
                                        tied_to_parent=True)
        with open(self.server.seed(0, 0, 0), encoding="utf-8") as f:
            self.state = json.load(f)
        self.url = "http://%s:%d" % (davservers.HOST, self.state["port"])
        self.account = self.url + self.state["principal"]
        self.collections = {
            "calendar": (self.folder("calendar"), calendar_items(n)),
            "addressbook": (self.folder("addressbook"), davservers.make_contacts(n)),
        }
        for folder, items in self.collections.values():
            for item in items:
                self.write(folder, item, 0)
        self.commit("seed")
        self.edits = 0
        self.warm()

    def warm(self):
        """Lists every collection once: the servers parse and cache the items
        on first use, which at N=5000 outlasts the client's transfer timeout."""
        http = davservers.Http(self.state["port"], self.state["user"], self.state["password"])
        http.conn.timeout = 3600
        body = b'<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>'
        try:
            for collection in self.collections:
                status, _, _ = http.request("PROPFIND", self.state[collection], body,
                                             {"Depth": "1", "Content-Type": "application/xml"})
                davservers.expect(status, (207,), "PROPFIND " + self.state[collection])
        finally:
            http.close()

    def add_calendars(self, count):
        """Adds calendars "cal1".. with copies of the first calendar's items."""
        http = davservers.Http(self.state["port"], self.state["user"], self.state["password"])
        http.conn.timeout = 3600
        source = self.folder("calendar")
        try:
            for i in range(1, count + 1):
                path = "%scal%d/" % (self.state["principal"], i)
                status, _, _ = http.request("MKCALENDAR", path,
                                            (davservers.MKCALENDAR_BODY % ("cal %d" % i)).encode(),
                                            {"Content-Type": "application/xml"})
                davservers.expect(status, (201,), "MKCALENDAR " + path)
                target = os.path.join(os.path.dirname(source), "cal%d" % i)
                for item in self.collections["calendar"][1]:
                    self.write(target, item, 0)
                status, _, _ = http.request("PROPFIND", path, b'<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>',
                                            {"Depth": "1", "Content-Type": "application/xml"})
                davservers.expect(status, (207,), "PROPFIND " + path)
        finally:
            http.close()

    def folder(self, collection):
        path = self.state[collection].strip("/").split("/")
        if self.name == "radicale":
            return os.path.join(self.state["storage"], "collections", "collection-root", *path)
        return os.path.join(self.state["storage"], "data", *path)

    def write(self, folder, item, edit):
        with open(os.path.join(folder, item["name"]), "w", encoding="utf-8", newline="") as f:
            f.write(item_text(item, self.name, edit))

    def commit(self, message):
        if self.name != "xandikos":
            return  # Radicale reads its folders on every request
        for folder, _ in self.collections.values():
            git = ["git", "-C", folder, "-c", "user.name=bench", "-c", "user.email=bench@velmor.test"]
            subprocess.run(git + ["add", "-A"], check=True)
            subprocess.run(git + ["commit", "-q", "-m", message], check=True)

    def change_one_percent(self):
        """Changes a different 1% of each collection's items; returns how many."""
        self.edits += 1
        changed = 0
        for folder, items in self.collections.values():
            count = max(1, len(items) // 100)
            stride = len(items) // count
            for i in range((self.edits * 37) % stride, count * stride, stride):
                self.write(folder, items[i], self.edits)
                changed += 1
        self.commit("edit %d" % self.edits)
        # The server reads the changed items again on first use: paid here,
        # it weighs neither on the client's sync nor on the replay after it.
        self.warm()
        return changed

    def stop(self):
        self.server.stop()
        if os.path.exists(self.server.state_path):
            os.remove(self.server.state_path)


# --- the client -----------------------------------------------------------------

# bench_run beside bench_parse: see bench_run.cpp for why the client is not
# started straight from here.
RUNNER = None


def run_measured(command, env=None, may_fail=False):
    """Runs a command; returns (wall s, cpu s, peak RSS KiB, stdout, system s)."""
    with tempfile.NamedTemporaryFile(prefix="bench-run-", suffix=".txt") as usage:
        start = time.monotonic()
        process = subprocess.run([RUNNER, usage.name] + command, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, env=env)
        wall = time.monotonic() - start
        if process.returncode != 0 and not may_fail:
            raise RuntimeError("%s failed (%d): %s" % (command[0], process.returncode,
                                                       process.stderr.decode(errors="replace")[-2000:]))
        user, system, rss = usage.read().split()
    return wall, float(user) + float(system), int(rss), process.stdout, float(system)


def instructions(command, env=None, may_fail=False):
    """Instructions a command executes, all threads (valgrind's callgrind):
    repeatable where times are not, whatever else the machine is doing."""
    with tempfile.NamedTemporaryFile(prefix="bench-callgrind-") as out:
        process = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name]
                                 + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    if process.returncode != 0 and not may_fail:
        raise RuntimeError("callgrind %s failed (%d): %s" % (command[0], process.returncode,
                                                            process.stderr.decode(errors="replace")[-2000:]))
    found = re.search(rb"Collected : (\d+)", process.stderr)
    if not found:
        raise RuntimeError("callgrind %s: no total in its output" % command[0])
    return int(found.group(1)), process.stdout


class Client:
    def __init__(self, velmor):
        self.velmor = velmor

    def command(self, account, folder, password, protocols):
        env = dict(os.environ)
        env["VELMOR_PASSWORD"] = password
        command = [self.velmor, "sync", account, folder, "--protocol", protocols, "--json"]
        if password:
            command += ["--user", USER]
        return command, env

    def sync(self, account, folder, password, protocols="caldav,carddav"):
        command, env = self.command(account, folder, password, protocols)
        # The client flushes the file system (syncfs) before it writes its
        # state; what the seeding and the servers wrote is not its to wait for.
        os.sync()
        wall, cpu, rss, out, system = run_measured(command, env)
        return {"wall": wall, "cpu": cpu, "sys": system, "rss": rss, "result": json.loads(out)["totals"]}

    def sync_instructions(self, account, folder, password, protocols="caldav,carddav"):
        command, env = self.command(account, folder, password, protocols)
        os.sync()
        count, out = instructions(command, env)
        return count, json.loads(out)["totals"]


# --- recording proxy and replay --------------------------------------------------

HOP_HEADERS = {"connection", "keep-alive", "transfer-encoding", "content-length", "host",
               "proxy-connection", "te", "upgrade"}


def decoded(body, encoding):
    encoding = (encoding or "").lower()
    if encoding == "gzip":
        return gzip.decompress(body)
    if encoding == "deflate":
        try:
            return zlib.decompress(body)
        except zlib.error:
            return zlib.decompress(body, -zlib.MAX_WBITS)
    return body


class Recorder(socketserver.ThreadingMixIn, http.server.HTTPServer):
    """Forwards every request to the server and records it with its answer."""

    daemon_threads = True

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.exchanges = []
        self.lock = threading.Lock()
        self.t0 = time.monotonic()
        super().__init__((davservers.HOST, 0), RecordingHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def port(self):
        return self.server_address[1]

    def take(self):
        with self.lock:
            exchanges, self.exchanges = self.exchanges, []
        # The client wrote the proxy's address into absolute hrefs.
        ours = ("%s:%d" % (davservers.HOST, self.port)).encode()
        theirs = ("%s:%d" % (davservers.HOST, self.upstream_port)).encode()
        for e in exchanges:
            e["body"] = e["body"].replace(ours, theirs)
        return sorted(exchanges, key=lambda e: e["start"])


class RecordingHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    upstream = None

    def log_message(self, *args):
        pass

    def forward(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        headers = [(k, v) for k, v in self.headers.items() if k.lower() not in HOP_HEADERS]
        start = time.monotonic()
        for attempt in range(2):
            if self.upstream is None:
                self.upstream = http.client.HTTPConnection(davservers.HOST, self.server.upstream_port,
                                                           timeout=600)
            try:
                self.upstream.putrequest(self.command, self.path, skip_accept_encoding=True)
                for k, v in headers:
                    self.upstream.putheader(k, v)
                self.upstream.putheader("Content-Length", str(len(body)))
                self.upstream.endheaders(body)
                response = self.upstream.getresponse()
                data = response.read()
                break
            except (ConnectionError, http.client.HTTPException):
                self.upstream.close()
                self.upstream = None
                if attempt:
                    raise
        end = time.monotonic()
        answer_headers = response.getheaders()
        with self.server.lock:
            self.server.exchanges.append({
                "start": start - self.server.t0, "end": end - self.server.t0,
                "method": self.command, "path": self.path, "headers": headers, "body": body,
                "status": response.status,
                "answer": decoded(data, response.getheader("Content-Encoding")),
            })
        self.send_response_only(response.status, response.reason)
        for k, v in answer_headers:
            if k.lower() not in HOP_HEADERS:
                self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        if response.will_close:
            self.send_header("Connection", "close")
            self.close_connection = True
            self.upstream.close()
            self.upstream = None
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_PUT = do_DELETE = do_PROPFIND = do_REPORT = do_PROPPATCH = do_OPTIONS = forward


def concurrency(exchanges):
    events = sorted([(e["start"], 1) for e in exchanges] + [(e["end"], -1) for e in exchanges])
    level = top = 0
    for _, delta in events:
        level += delta
        top = max(top, level)
    return top


def server_idle(exchanges):
    """Seconds between the first request and the last answer with no request
    in flight: time the server waited for the client."""
    events = sorted([(e["start"], 1) for e in exchanges] + [(e["end"], -1) for e in exchanges])
    level = 0
    idle = 0.0
    last = events[0][0] if events else 0.0
    for at, delta in events:
        if level == 0:
            idle += at - last
        level += delta
        last = at
    return idle


def replay(exchanges, port):
    """Sends the recorded requests again; returns the wall time in seconds."""
    done = [False] * len(exchanges)
    # Request i waits for every request that had finished before it started.
    waits_for = [[j for j in range(i) if exchanges[j]["end"] <= exchanges[i]["start"]]
                 for i in range(len(exchanges))]
    cond = threading.Condition()
    order = iter(range(len(exchanges)))
    errors = []

    def worker():
        connection = None
        while True:
            with cond:
                i = next(order, None)
            if i is None:
                break
            with cond:
                cond.wait_for(lambda: all(done[j] for j in waits_for[i]))
            e = exchanges[i]
            for attempt in range(2):
                if connection is None:
                    connection = http.client.HTTPConnection(davservers.HOST, port, timeout=600)
                try:
                    connection.putrequest(e["method"], e["path"], skip_accept_encoding=True)
                    for k, v in e["headers"]:
                        connection.putheader(k, v)
                    connection.putheader("Content-Length", str(len(e["body"])))
                    connection.endheaders(e["body"])
                    response = connection.getresponse()
                    response.read()
                    if response.will_close:
                        connection.close()
                        connection = None
                    break
                except (ConnectionError, http.client.HTTPException) as error:
                    connection.close()
                    connection = None
                    if attempt:
                        errors.append(error)
            if response.status != e["status"]:
                errors.append("%s %s answered %d, recorded %d" % (e["method"], e["path"],
                                                                  response.status, e["status"]))
            with cond:
                done[i] = True
                cond.notify_all()
        if connection is not None:
            connection.close()

    start = time.monotonic()
    threads = [threading.Thread(target=worker)
               for _ in range(max(1, min(MAX_CONNECTIONS, concurrency(exchanges))))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if errors:
        raise RuntimeError("replay: %s" % errors[0])
    return time.monotonic() - start


def multiget_hrefs(exchanges):
    return sum(e["body"].count(b"</href>") for e in exchanges
               if e["method"] == "REPORT" and e["status"] == 207 and b"multiget" in e["body"][:200])


def summary(exchanges):
    listings = sum(1 for e in exchanges
                   if (e["method"] == "REPORT" and b"-query" in e["body"][:200])
                   or (e["method"] == "PROPFIND" and b"getetag" in e["body"]))
    return {
        "requests": len(exchanges),
        "unauthorized": sum(1 for e in exchanges if e["status"] == 401),
        "listings": listings,
        "fetched": multiget_hrefs(exchanges) + sum(1 for e in exchanges
                                                   if e["method"] == "GET" and e["status"] == 200),
        "largest": max((len(e["answer"]) for e in exchanges), default=0),
        "answers": sum(len(e["answer"]) for e in exchanges),
        "concurrency": concurrency(exchanges),
        "idle": server_idle(exchanges),
    }


# --- the run ----------------------------------------------------------------------

def median(values):
    return statistics.median(values) if values else float("nan")


def build(build_dir):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(["cmake", "-S", SOURCE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                       check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "-j", str(os.cpu_count() or 2),
                    "--target", "velmor", "bench_parse", "bench_run"], check=True, stdout=subprocess.DEVNULL)
    return (os.path.join(build_dir, "tools", "velmor", "velmor"),
            os.path.join(build_dir, "bench", "bench_parse"))


def measure_parse(parse, folder, runs):
    out = subprocess.run([parse, "--runs", str(runs), folder], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    return float(out.split()[0]) / 1000.0  # median CPU seconds


def synced_files(folder):
    """The files a sync wrote: (path below the folder, content)."""
    files = []
    for parent, _, names in os.walk(folder):
        for name in sorted(names):
            path = os.path.join(parent, name)
            with open(path, "rb") as f:
                files.append((os.path.relpath(path, folder), f.read()))
    return files


def measure_files(files, work, runs):
    """The kernel's own cost of creating the files of a first sync, as a
    plain loop of open, write and close into an empty folder: the system
    time that any client storing one file per item spends (median seconds)."""
    times = []
    for r in range(runs):
        root = tempfile.mkdtemp(prefix="files-", dir=work)
        folders = sorted({os.path.dirname(path) for path, _ in files})
        os.sync()
        before = resource.getrusage(resource.RUSAGE_THREAD).ru_stime
        for folder in folders:
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        for path, data in files:
            fd = os.open(os.path.join(root, path), os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_CLOEXEC, 0o666)
            os.write(fd, data)
            os.close(fd)
        times.append(resource.getrusage(resource.RUSAGE_THREAD).ru_stime - before)
        shutil.rmtree(root)
    return median(times)


def save_answers(exchanges, folder):
    os.makedirs(folder, exist_ok=True)
    count = 0
    for e in exchanges:
        if e["status"] == 207:
            count += 1
            with open(os.path.join(folder, "answer-%04d.xml" % count), "wb") as f:
                f.write(e["answer"])


def check_totals(result, expected, what):
    totals = result["result"]
    got = {k: totals[k] for k in expected}
    if got != expected:
        raise RuntimeError("%s: expected %s, the sync reported %s" % (what, expected, got))


def bench_server(name, n, args, client, parse, work, log):
    root = tempfile.mkdtemp(prefix="%s-%d-" % (name, n), dir=work)
    log("%s, N=%d: seeding" % (name, n))
    seeded = Seeded(name, root, n)
    password = seeded.state["password"]
    rows = {}
    try:
        recorder = Recorder(seeded.state["port"])
        proxied = "http://%s:%d%s" % (davservers.HOST, recorder.port, seeded.state["principal"])
        total = 2 * n

        # Warm-up through the recorder: the servers build their caches and
        # indexes on first use, and the requests of a first sync are recorded.
        log("%s, N=%d: recorded first sync" % (name, n))
        warm = os.path.join(root, "warm")
        check_totals(client.sync(proxied, warm, password), {"new": total}, "first sync")
        recorded = {"first": recorder.take()}
        check_totals(client.sync(proxied, warm, password), {"unchanged": total, "new": 0, "changed": 0},
                     "no-change sync")
        recorded["no-change"] = recorder.take()
        changed = seeded.change_one_percent()
        check_totals(client.sync(proxied, warm, password), {"changed": changed, "new": 0}, "1% sync")
        recorded["1%-change"] = recorder.take()
        recorder.shutdown()

        runs = args.runs
        samples = {step: [] for step in STEPS}
        server_times = {step: [] for step in STEPS}
        # Client and replay take turns, each step's replay right beside the
        # client's sync of that step, and they swap places from one run to
        # the next (client first, then replay first): what the server does
        # differently over the runs, or after a given request, weighs on both
        # alike.
        def replay_step(step):
            os.sync()
            server_times[step].append(replay(recorded[step], seeded.state["port"]))

        def measured(step, sync, expected, what, client_first):
            if not client_first:
                replay_step(step)
            os.sync()
            result = sync()
            check_totals(result, expected, what)
            samples[step].append(result)
            if client_first:
                replay_step(step)

        files = None
        for r in range(runs):
            log("%s, N=%d: run %d of %d" % (name, n, r + 1, runs))
            client_first = r % 2 == 0
            folder = os.path.join(root, "run-%d" % r)
            measured("first", lambda: client.sync(seeded.account, folder, password),
                     {"new": total}, "first sync", client_first)
            if files is None:
                files = synced_files(folder)
            measured("no-change", lambda: client.sync(seeded.account, folder, password),
                     {"unchanged": total, "new": 0, "changed": 0}, "no-change sync", client_first)
            changed = seeded.change_one_percent()
            measured("1%-change", lambda: client.sync(seeded.account, folder, password),
                     {"changed": changed, "new": 0}, "1% sync", client_first)
            shutil.rmtree(folder)
        answers = os.path.join(root, "answers")
        save_answers(recorded["first"], answers)
        parse_cpu = measure_parse(parse, answers, max(3, runs))
        files_cpu = measure_files(files, root, max(3, runs))
        counted = {}
        if args.instructions:
            log("%s, N=%d: instructions (callgrind)" % (name, n))
            count, result = client.sync_instructions(seeded.account, os.path.join(root, "counted"), password)
            check_totals({"result": result}, {"new": total}, "first sync under callgrind")
            # One pass over the answers: two passes less one, which leaves out
            # the process start and the reading of the files.
            one, _ = instructions([parse, "--runs", "1", answers])
            two, _ = instructions([parse, "--runs", "2", answers])
            counted = {"ir": count, "ir_parse": two - one}
        for step in STEPS:
            rows[step] = {
                "wall": median([s["wall"] for s in samples[step]]),
                "cpu": median([s["cpu"] for s in samples[step]]),
                "sys": median([s["sys"] for s in samples[step]]),
                "rss": median([s["rss"] for s in samples[step]]),
                "server": median(server_times[step]),
                "parse": parse_cpu if step == "first" else None,
                "files": files_cpu if step == "first" else None,
                **(counted if step == "first" else {}),
                "runs": runs,
                **summary(recorded[step]),
            }
    finally:
        seeded.stop()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    return rows


def bench_collections(counts, n, args, client, work, log):
    """First syncs of 1..K calendars of n events each (Radicale): peak memory
    should follow the items, not the collections."""
    rows = []
    for count in counts:
        root = tempfile.mkdtemp(prefix="collections-%d-" % count, dir=work)
        log("radicale, %d calendars of %d: seeding" % (count, n))
        seeded = Seeded("radicale", root, n)
        try:
            seeded.add_calendars(count - 1)
            samples = []
            for r in range(args.runs):
                log("radicale, %d calendars of %d: run %d of %d" % (count, n, r + 1, args.runs))
                folder = os.path.join(root, "run-%d" % r)
                result = client.sync(seeded.account, folder, seeded.state["password"], "caldav")
                check_totals(result, {"new": count * n}, "first sync")
                samples.append(result)
                shutil.rmtree(folder)
            rows.append({"calendars": count, "items": count * n, "runs": args.runs,
                         "wall": median([x["wall"] for x in samples]),
                         "cpu": median([x["cpu"] for x in samples]),
                         "rss": median([x["rss"] for x in samples])})
        finally:
            seeded.stop()
            if not args.keep:
                shutil.rmtree(root, ignore_errors=True)
    return rows


def collections_table(rows, start, n):
    lines = ["", "First sync of several calendars of %d events each (Radicale, CalDAV only):" % n, "",
             "| calendars | items | runs | wall ms | client CPU ms | peak RSS MiB | RSS-start MiB "
             "| (RSS-start) per item, bytes |",
             "|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in rows:
        growth = r["rss"] - start["idle"]["rss"]
        lines.append("| %d | %d | %d | %.0f | %.0f | %.1f | %.1f | %.0f |" % (
            r["calendars"], r["items"], r["runs"], r["wall"] * 1e3, r["cpu"] * 1e3, r["rss"] / 1024,
            growth / 1024, growth * 1024 / r["items"]))
    return "\n".join(lines)


def process_start(velmor, runs, work, counted=False):
    """The client's fixed cost: its start, and a sync that sends nothing."""
    figures = {}
    idle = [velmor, "sync", "http://%s:1/" % davservers.HOST, os.path.join(work, "idle"),
            "--protocol", "caldav,carddav"]
    for name, command in (("version", [velmor, "--version"]), ("idle", idle)):
        samples = [run_measured(command, may_fail=True) for _ in range(max(5, runs))]
        figures[name] = {"cpu": median([s[1] for s in samples]), "sys": median([s[4] for s in samples]),
                         "rss": median([s[2] for s in samples])}
    if counted:
        figures["idle"]["ir"], _ = instructions(idle, may_fail=True)
    return figures


def table(results, start):
    lines = []
    add = lines.append
    version = start["version"]
    start = start["idle"]
    add("Process start (velmor --version): CPU %.0f ms, peak RSS %.1f MiB"
        % (version["cpu"] * 1e3, version["rss"] / 1024))
    add("Idle sync (start, network stack, no server answering): CPU %.0f ms, peak RSS %.1f MiB;"
        % (start["cpu"] * 1e3, start["rss"] / 1024))
    add("\"start\" below is the idle sync; \"files\" is the system time a plain loop of open, write")
    add("and close spends creating the same files in an empty folder (the floor for one file per item).")
    add("")
    add("| server | N | sync | runs | requests | fetched | wall ms | server ms | wall/server | server idle ms "
        "| client CPU ms | of it system ms | parse ms | files ms | (CPU-start)/parse "
        "| (CPU-start-files)/parse | (user-start)/parse | peak RSS MiB | largest answer KiB | (RSS-start)/largest |")
    add("|---|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for (server, n), rows in results.items():
        for step in STEPS:
            r = rows[step]
            parse = r["parse"]
            files = r.get("files")
            growth = (r["rss"] - start["rss"]) / r["largest"] * 1024 if r["largest"] else float("nan")
            # User time alone: the client's own code, without the kernel's
            # share (files, sockets, page faults) that "of it system" shows.
            user = (r["cpu"] - r["sys"]) - (start["cpu"] - start["sys"])
            add("| %s | %d | %s | %d | %d | %d | %.0f | %.0f | %.2f | %.0f | %.0f | %.0f | %s | %s | %s | %s | %s | %.1f | %.0f | %.1f |" % (
                server, n, step, r["runs"], r["requests"], r["fetched"], r["wall"] * 1e3,
                r["server"] * 1e3, r["wall"] / r["server"] if r["server"] else float("nan"), r.get("idle", 0.0) * 1e3,
                r["cpu"] * 1e3, r["sys"] * 1e3, "%.0f" % (parse * 1e3) if parse else "",
                "%.0f" % (files * 1e3) if files is not None else "",
                "%.2f" % ((r["cpu"] - start["cpu"]) / parse) if parse else "",
                "%.2f" % ((r["cpu"] - start["cpu"] - files) / parse) if parse and files is not None else "",
                "%.2f" % (user / parse) if parse else "",
                r["rss"] / 1024, r["largest"] / 1024, growth))
    counted = [(key, rows["first"]) for key, rows in results.items() if "ir" in rows["first"]]
    if counted:
        add("")
        add("Instructions of a first sync, all threads (callgrind; the idle sync: %.1f M):" % (start["ir"] / 1e6))
        add("")
        add("| server | N | client M | parse, one pass M | (client-idle)/parse |")
        add("|---|---:|---:|---:|---:|")
        for (server, n), r in counted:
            add("| %s | %d | %.1f | %.1f | %.2f |" % (server, n, r["ir"] / 1e6, r["ir_parse"] / 1e6,
                                                   (r["ir"] - start["ir"]) / r["ir_parse"]))
    servers = sorted({s for s, _ in results})
    sizes = sorted({n for _, n in results})
    if len(sizes) > 1:
        add("")
        add("Growth of the client's CPU of a first sync (less process start), %d to %d items:"
            % (sizes[0], sizes[-1]))
        for server in servers:
            low, high = results.get((server, sizes[0])), results.get((server, sizes[-1]))
            if low and high:
                a = low["first"]["cpu"] - start["cpu"]
                b = high["first"]["cpu"] - start["cpu"]
                growth = "  %s: x%.2f (items x%.1f)" % (server, b / a if a > 0 else float("nan"),
                                                      sizes[-1] / sizes[0])
                if "ir" in low["first"] and "ir" in high["first"]:
                    # The same in instructions (less the idle sync's): what
                    # the client's code does, without the machine's noise.
                    a = low["first"]["ir"] - start["ir"]
                    b = high["first"]["ir"] - start["ir"]
                    growth += "; instructions x%.2f" % (b / a if a > 0 else float("nan"))
                add(growth)
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sizes", default="1000,5000")
    parser.add_argument("--servers", default="radicale,xandikos")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--xandikos-max", type=int, default=XANDIKOS_MAX,
                        help="largest N for Xandikos (default %d, see below)" % XANDIKOS_MAX)
    parser.add_argument("--collections", default="1,4,16",
                        help="numbers of calendars for the memory-over-collections table ('' skips it)")
    parser.add_argument("--collection-items", type=int, default=500,
                        help="events per calendar in that table")
    parser.add_argument("--build", default=os.path.join(SOURCE, "build-bench"))
    parser.add_argument("--velmor", help="the velmor binary (else built in --build)")
    parser.add_argument("--parse", help="the bench_parse binary, with bench_run beside it "
                        "(else built in --build)")
    parser.add_argument("--out", help="also write the table and the raw figures (JSON) here")
    parser.add_argument("--keep", action="store_true", help="keep the servers' data and the folders")
    parser.add_argument("--smoke", action="store_true", help="N=50, one run (checks that it works)")
    parser.add_argument("--instructions", action="store_true",
                        help="also count the instructions of a first sync and of the bare parse (valgrind)")
    parser.add_argument("--quiet", action="store_true")
    args = parser.parse_args()
    if args.instructions and not shutil.which("valgrind"):
        parser.error("--instructions needs valgrind (scripts/bootstrap installs it)")
    if args.smoke:
        args.sizes, args.runs, args.collections, args.collection_items = "50", 1, "1,2", 20
    sizes = [int(s) for s in args.sizes.split(",") if s]
    servers = [s for s in args.servers.split(",") if s]
    for s in servers:
        if s not in davservers.SERVERS:
            sys.exit("unknown server: %s" % s)

    if args.velmor and args.parse:
        velmor, parse = args.velmor, args.parse
    else:
        velmor, parse = build(args.build)
    global RUNNER
    RUNNER = os.path.join(os.path.dirname(parse), "bench_run")

    def log(text):
        if not args.quiet:
            print("sync_bench: " + text, file=sys.stderr, flush=True)

    client = Client(velmor)
    work = tempfile.mkdtemp(prefix="velmor-sync-bench-")
    results = {}
    try:
        start = process_start(velmor, args.runs, work, args.instructions)
        for n in sizes:
            for server in servers:
                if server == "xandikos" and n > args.xandikos_max:
                    log("xandikos, N=%d: skipped (--xandikos-max %d)" % (n, args.xandikos_max))
                    continue
                results[(server, n)] = bench_server(server, n, args, client, parse, work, log)
        counts = [int(c) for c in args.collections.split(",") if c]
        collection_rows = bench_collections(counts, args.collection_items, args, client, work, log)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    text = table(results, start)
    if collection_rows:
        text += "\n" + collections_table(collection_rows, start, args.collection_items)
    print(text)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        with open(os.path.join(args.out, "sync_bench.md"), "w") as f:
            f.write(text + "\n")
        with open(os.path.join(args.out, "sync_bench.json"), "w") as f:
            json.dump({"start": start, "results": [{"server": s, "n": n, "steps": rows}
                                                   for (s, n), rows in results.items()],
                       "collections": collection_rows}, f, indent=1)


if __name__ == "__main__":
    main()
