#!/usr/bin/python3
"""Start, seed and stop the real DAV servers (Radicale, Xandikos) on loopback.

Used by the interop tests, the demo and the benchmarks. Standard library only;
the servers themselves are the Debian packages, run with /usr/bin/python3.

  davservers.py start radicale|xandikos --storage DIR [--port-file F]
                [--user U --password P] [--events N] [--todos N] [--contacts N]
      Starts the server in the background on a free 127.0.0.1 port with its
      data under DIR, seeds a calendar and an address book over HTTP, and
      writes DIR/server.json (URLs, credentials, pid and every seeded item
      with its exact bytes). Prints the path of server.json.

  davservers.py stop --storage DIR
      Stops the server recorded in DIR/server.json.

  davservers.py run [--servers radicale,xandikos] [--storage DIR] [--keep]
                [--user U --password P] [--events N] [--todos N] [--contacts N]
                -- COMMAND [ARG...]
      Starts and seeds every named server, runs COMMAND with
      VELMOR_INTEROP_SERVERS="radicale xandikos" and
      VELMOR_INTEROP_<NAME>=<path of its server.json> in the environment,
      and always stops the servers afterwards (also on failure, SIGINT or
      SIGTERM; if this script is killed, the servers get SIGTERM through the
      parent-death signal). Exits with COMMAND's exit code.

Radicale gets Basic authentication from an htpasswd file (plain passwords);
Xandikos has no authentication, so its user and password are recorded empty.

Seed data. Both servers re-serialise what they store (Radicale through
vobject, Xandikos through the icalendar module), each in its own property
order, so the seed is written per server in the order that server writes it:
what a client reads back is then byte for byte what was put.
"""

import argparse
import base64
import ctypes
import datetime
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SERVER_PYTHON = os.environ.get("VELMOR_SERVER_PYTHON", "/usr/bin/python3")
HOST = "127.0.0.1"
STATE_FILE = "server.json"
SERVERS = ("radicale", "xandikos")

# Names that stress URL handling: space, "@", "+", non-ASCII letters, "%"
# (also one that looks like a percent-escape).
SPECIAL_EVENT_NAMES = [
    "team meeting.ics",
    "alice@example.org.ics",
    "c++ review.ics",
    "réunion élève.ics",
    "100% sure.ics",
    "code%41.ics",
]
SPECIAL_TODO_NAMES = ["buy milk+eggs.ics", "tâche@maison.ics"]
SPECIAL_CONTACT_NAMES = [
    "john doe.vcf",
    "jane@example.org.vcf",
    "a+b.vcf",
    "Zoë Åström.vcf",
    "50% off.vcf",
    "x%2Fy.vcf",
]

# The time range the interop tests list; the seed records which items fall
# into it (RFC 4791 §9.9).
RANGE_START = datetime.datetime(2024, 3, 1, tzinfo=datetime.timezone.utc)
RANGE_END = datetime.datetime(2024, 4, 1, tzinfo=datetime.timezone.utc)
BASE_TIME = datetime.datetime(2024, 1, 1, 10, 0, tzinfo=datetime.timezone.utc)


def ical_time(t):
    return t.strftime("%Y%m%dT%H%M%SZ")


# --- seed data -------------------------------------------------------------

class Component:
    def __init__(self, name, props, children=()):
        self.name = name
        self.props = list(props)  # (NAME, value) pairs
        self.children = list(children)


# Property order of the server's serialiser: the names listed first, in that
# order, then the others sorted by name; values of one name keep their order.
VOBJECT_FIRST = {
    "VCALENDAR": ["VERSION", "CALSCALE", "METHOD", "PRODID"],
    "VEVENT": ["UID", "RECURRENCE-ID", "DTSTART", "DURATION", "DTEND"],
    "VTODO": [],
    "VCARD": ["VERSION", "PRODID", "UID"],
}
ICALENDAR_FIRST = {
    "VCALENDAR": ["VERSION", "PRODID", "CALSCALE", "METHOD"],
    "VEVENT": ["SUMMARY", "DTSTART", "DTEND", "DURATION", "DTSTAMP", "UID",
               "RECURRENCE-ID", "SEQUENCE", "RRULE", "RDATE", "EXDATE"],
    "VTODO": [],
}


def ordered_props(props, first):
    head = [p for name in first for p in props if p[0] == name]
    rest = sorted((p for p in props if p[0] not in first), key=lambda p: p[0])
    return head + rest


def serialize(component, server):
    """Returns the text of a component as the given server stores it."""
    lines = ["BEGIN:" + component.name]
    if server == "radicale":
        first = VOBJECT_FIRST.get(component.name, [])
    elif component.name == "VCARD":
        first = None  # Xandikos stores vCards unchanged
    else:
        first = ICALENDAR_FIRST.get(component.name, [])
    props = component.props if first is None else ordered_props(component.props, first)
    lines += ["%s:%s" % p for p in props]
    text = "\r\n".join(lines) + "\r\n"
    for child in component.children:
        text += serialize(child, server)
    return text + "END:" + component.name + "\r\n"


def overlaps(start, end):
    return start < RANGE_END and end > RANGE_START


def make_events(count):
    items = []
    for i in range(count):
        name = SPECIAL_EVENT_NAMES[i] if i < len(SPECIAL_EVENT_NAMES) else "event-%04d.ics" % i
        start = BASE_TIME + datetime.timedelta(days=i % 365, hours=i % 7)
        end = start + datetime.timedelta(hours=1)
        props = [
            ("UID", "event-%04d@velmor.test" % i),
            ("DTSTAMP", "20240101T000000Z"),
            ("DTSTART", ical_time(start)),
            ("DTEND", ical_time(end)),
            ("SUMMARY", ("Réunion %d" if i % 11 == 4 else "Event %d") % i),
        ]
        occurrences = [(start, end)]
        if i % 9 == 2:  # every ninth event recurs weekly
            props.append(("RRULE", "FREQ=WEEKLY;COUNT=6"))
            occurrences = [(start + datetime.timedelta(weeks=k), end + datetime.timedelta(weeks=k))
                           for k in range(6)]
        items.append({
            "name": name,
            "component": "VEVENT",
            "recurring": len(occurrences) > 1,
            "inRange": any(overlaps(s, e) for s, e in occurrences),
            "body": Component("VEVENT", props),
        })
    return items


def make_todos(count):
    items = []
    for i in range(count):
        name = SPECIAL_TODO_NAMES[i] if i < len(SPECIAL_TODO_NAMES) else "todo-%04d.ics" % i
        start = BASE_TIME + datetime.timedelta(days=(3 * i) % 365)
        due = start + datetime.timedelta(days=1)
        props = [
            ("UID", "todo-%04d@velmor.test" % i),
            ("DTSTAMP", "20240101T000000Z"),
            ("DTSTART", ical_time(start)),
            ("DUE", ical_time(due)),
            ("STATUS", "NEEDS-ACTION"),
            ("SUMMARY", "Task %d" % i),
        ]
        # RFC 4791 §9.9, DTSTART and DUE present.
        in_range = ((RANGE_START < due or RANGE_START <= start)
                    and (RANGE_END > start or RANGE_END >= due))
        items.append({"name": name, "component": "VTODO", "recurring": False,
                      "inRange": in_range, "body": Component("VTODO", props)})
    return items


def calendar_text(item, server):
    cal = Component("VCALENDAR", [("VERSION", "2.0"), ("PRODID", "-//Velmor//interop seed//EN")],
                    [item["body"]])
    return serialize(cal, server)


FIRST_NAMES = ["Anna", "Ben", "Chloé", "David", "Emil", "Frida", "Gustav", "Hanna", "Ivan", "Jörg"]
LAST_NAMES = ["Berg", "Dahl", "Eklund", "Fors", "Holm", "Lind", "Nyström", "Ström", "Wik", "Åberg"]


def make_contacts(count):
    items = []
    for i in range(count):
        name = SPECIAL_CONTACT_NAMES[i] if i < len(SPECIAL_CONTACT_NAMES) else "contact-%04d.vcf" % i
        first = FIRST_NAMES[i % len(FIRST_NAMES)]
        last = LAST_NAMES[(i // len(FIRST_NAMES)) % len(LAST_NAMES)]
        props = [
            ("VERSION", "3.0"),
            ("UID", "contact-%04d@velmor.test" % i),
            ("FN", "%s %s %d" % (first, last, i)),
            ("N", "%s;%s;;;" % (last, first)),
            ("EMAIL", "person%d@example.org" % i),
        ]
        if i % 3 == 0:
            props.append(("TEL", "+46 8 555 %04d" % i))
        items.append({"name": name, "component": "VCARD", "body": Component("VCARD", props)})
    return items


# --- HTTP -------------------------------------------------------------------

class Http:
    def __init__(self, port, user, password):
        self.conn = http.client.HTTPConnection(HOST, port, timeout=60)
        self.headers = {}
        if user:
            token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
            self.headers["Authorization"] = "Basic " + token

    def request(self, method, path, body=None, headers=None):
        all_headers = dict(self.headers)
        all_headers.update(headers or {})
        for attempt in range(3):
            try:
                self.conn.request(method, path, body=body, headers=all_headers)
                response = self.conn.getresponse()
                data = response.read()
                return response.status, dict(response.getheaders()), data
            except (ConnectionError, http.client.HTTPException):
                self.conn.close()
                if attempt == 2:
                    raise

    def close(self):
        self.conn.close()


def quote_path(path):
    return urllib.parse.quote(path, safe="/")


MKCALENDAR_BODY = """<?xml version="1.0" encoding="utf-8"?>
<C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">
 <D:set><D:prop>
  <D:displayname>%s</D:displayname>
  <C:supported-calendar-component-set><C:comp name="VEVENT"/><C:comp name="VTODO"/></C:supported-calendar-component-set>
 </D:prop></D:set>
</C:mkcalendar>
"""

MKCOL_ADDRESSBOOK_BODY = """<?xml version="1.0" encoding="utf-8"?>
<D:mkcol xmlns:D="DAV:" xmlns:CR="urn:ietf:params:xml:ns:carddav">
 <D:set><D:prop>
  <D:resourcetype><D:collection/><CR:addressbook/></D:resourcetype>
  <D:displayname>%s</D:displayname>
 </D:prop></D:set>
</D:mkcol>
"""


PRINCIPAL_NAME_BODY = """<?xml version="1.0" encoding="utf-8"?>
<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><D:displayname>%s</D:displayname></D:prop></D:set></D:propertyupdate>
"""

# Xandikos refuses to rename its principal (409); it keeps the name it made.
RADICALE_PRINCIPAL_NAME = "Interop User"
XANDIKOS_PRINCIPAL_NAME = "user"


def expect(status, allowed, what):
    if status not in allowed:
        raise RuntimeError("%s answered %d" % (what, status))


# --- servers ----------------------------------------------------------------

def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


def layout(server, user):
    """Paths of principal, home sets and seeded collections."""
    if server == "radicale":
        principal = "/%s/" % user
        return {"principal": principal, "principalDisplayName": RADICALE_PRINCIPAL_NAME,
                "calendarHome": principal, "addressbookHome": principal,
                "calendar": principal + "calendar/", "addressbook": principal + "contacts/",
                "calendarDisplayName": "Seeded calendar", "addressbookDisplayName": "Seeded contacts"}
    return {"principal": "/user/", "principalDisplayName": XANDIKOS_PRINCIPAL_NAME,
            "calendarHome": "/user/calendars/",
            "addressbookHome": "/user/contacts/",
            "calendar": "/user/calendars/calendar/", "addressbook": "/user/contacts/addressbook/",
            "calendarDisplayName": "calendar", "addressbookDisplayName": "addressbook"}


def server_command(server, storage, port, user, password):
    if server == "radicale":
        config = os.path.join(storage, "radicale.conf")
        htpasswd = os.path.join(storage, "htpasswd")
        with open(htpasswd, "w") as f:
            f.write("%s:%s\n" % (user, password))
        with open(config, "w") as f:
            f.write("[server]\nhosts = %s:%d\n" % (HOST, port))
            f.write("[auth]\ntype = htpasswd\nhtpasswd_filename = %s\n"
                    "htpasswd_encryption = plain\ndelay = 0\n" % htpasswd)
            f.write("[rights]\ntype = owner_only\n")
            f.write("[storage]\nfilesystem_folder = %s\n"
                    % os.path.join(storage, "collections"))
            f.write("[web]\ntype = none\n[logging]\nlevel = warning\n")
        return [SERVER_PYTHON, "-m", "radicale", "-C", config]
    return [SERVER_PYTHON, "-m", "xandikos.web", "-d", os.path.join(storage, "data"),
            "-l", HOST, "-p", str(port), "--defaults", "--current-user-principal", "/user/"]


def set_parent_death_signal():
    # Linux: the server gets SIGTERM when the process that started it dies.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def wait_until_up(process, port, timeout=30):
    """True once the server answers HTTP on the port and is still running.

    The port was free when chosen; if another process took it meanwhile,
    our server fails to bind and exits, which the last check notices.
    """
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        conn = http.client.HTTPConnection(HOST, port, timeout=5)
        try:
            conn.request("OPTIONS", "/")
            conn.getresponse().read()
            return process.poll() is None
        except (OSError, http.client.HTTPException):
            time.sleep(0.1)
        finally:
            conn.close()
    return False


def launch(server, storage, user, password, tied_to_parent):
    """Starts the server on a free port; returns (process, port)."""
    log = open(os.path.join(storage, "server.log"), "ab")
    try:
        for _ in range(5):
            port = free_port()
            process = subprocess.Popen(
                server_command(server, storage, port, user, password),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=storage,
                start_new_session=True,
                preexec_fn=set_parent_death_signal if tied_to_parent else None)
            if wait_until_up(process, port):
                return process, port
            terminate(process.pid)
    finally:
        log.close()
    raise RuntimeError("%s did not start, see %s" % (server, os.path.join(storage, "server.log")))


def seed(server, port, user, password, paths, events, todos, contacts):
    http_ = Http(port, user if server == "radicale" else "", password)
    try:
        if server == "radicale":
            status, _, _ = http_.request("PROPFIND", paths["principal"], b"",
                                         {"Depth": "0"})  # creates the principal
            expect(status, (207,), "PROPFIND principal")
            status, _, _ = http_.request("MKCALENDAR", paths["calendar"],
                                         (MKCALENDAR_BODY % paths["calendarDisplayName"]).encode(),
                                         {"Content-Type": "application/xml"})
            expect(status, (201,), "MKCALENDAR")
            status, _, _ = http_.request("MKCOL", paths["addressbook"],
                                         (MKCOL_ADDRESSBOOK_BODY % paths["addressbookDisplayName"]).encode(),
                                         {"Content-Type": "application/xml"})
            expect(status, (201,), "MKCOL")
            status, _, _ = http_.request("PROPPATCH", paths["principal"],
                                         (PRINCIPAL_NAME_BODY % RADICALE_PRINCIPAL_NAME).encode(),
                                         {"Content-Type": "application/xml"})
            expect(status, (207,), "PROPPATCH principal")
        seeded = {"calendar": [], "addressbook": []}
        calendar_items = make_events(events) + make_todos(todos)
        for item in calendar_items:
            data = calendar_text(item, server)
            path = paths["calendar"] + quote_path(item["name"])
            status, headers, _ = http_.request("PUT", path, data.encode(),
                                               {"Content-Type": "text/calendar; charset=utf-8",
                                                "If-None-Match": "*"})
            expect(status, (201, 204), "PUT " + path)
            seeded["calendar"].append({
                "name": item["name"], "path": path, "component": item["component"],
                "recurring": item["recurring"], "inRange": item["inRange"],
                "contentType": "text/calendar", "data": data})
        for item in make_contacts(contacts):
            data = serialize(item["body"], server)
            path = paths["addressbook"] + quote_path(item["name"])
            status, headers, _ = http_.request("PUT", path, data.encode(),
                                               {"Content-Type": "text/vcard; charset=utf-8",
                                                "If-None-Match": "*"})
            expect(status, (201, 204), "PUT " + path)
            seeded["addressbook"].append({
                "name": item["name"], "path": path, "component": "VCARD",
                "contentType": "text/vcard", "data": data})
        return seeded
    finally:
        http_.close()


class Server:
    """One started server: launched first, seeded and recorded afterwards."""

    def __init__(self, server, storage, user, password, tied_to_parent=False):
        self.server = server
        self.storage = os.path.abspath(storage)
        os.makedirs(self.storage, exist_ok=True)
        self.state_path = os.path.join(self.storage, STATE_FILE)
        if os.path.exists(self.state_path):
            raise RuntimeError("%s exists: a server may still run there (stop it first)"
                               % self.state_path)
        if server == "xandikos":
            user = password = ""
        self.user, self.password = user, password
        self.process, self.port = launch(server, self.storage, user, password, tied_to_parent)

    def seed(self, events, todos, contacts, port_file=None):
        """Seeds the server and writes server.json; returns its path."""
        try:
            paths = layout(self.server, self.user)
            seeded = seed(self.server, self.port, self.user, self.password, paths,
                          events, todos, contacts)
        except BaseException:
            terminate(self.process.pid)
            raise
        state = {
            "server": self.server,
            "pid": self.process.pid,
            "port": self.port,
            "url": "http://%s:%d/" % (HOST, self.port),
            "user": self.user,
            "password": self.password,
            "storage": self.storage,
            "timeRange": {"start": ical_time(RANGE_START), "end": ical_time(RANGE_END)},
            "seed": seeded,
        }
        state.update(paths)
        with open(self.state_path + ".tmp", "w", encoding="utf-8") as f:
            json.dump(state, f, ensure_ascii=False, indent=1)
        os.replace(self.state_path + ".tmp", self.state_path)
        if port_file:
            with open(port_file, "w") as f:
                f.write("%d\n" % self.port)
        return self.state_path


def terminate(pid, timeout=10):
    """Stops the server process group that launch() created (its pid is the group id)."""
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            finished, _ = os.waitpid(pid, os.WNOHANG)
            if finished:
                return
        except ChildProcessError:  # not our child: poll its existence
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return
        time.sleep(0.05)
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def stop(storage):
    state_path = os.path.join(os.path.abspath(storage), STATE_FILE)
    with open(state_path, encoding="utf-8") as f:
        state = json.load(f)
    pid = state["pid"]
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            ours = state["storage"].encode() in f.read()
    except FileNotFoundError:
        ours = False
    if ours:
        terminate(pid)
    os.remove(state_path)


# --- command line -----------------------------------------------------------

def add_seed_options(parser):
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--events", type=int, default=200)
    parser.add_argument("--todos", type=int, default=40)
    parser.add_argument("--contacts", type=int, default=250)


class Stopped(Exception):
    pass


def run(args):
    servers = [s for s in args.servers.split(",") if s]
    for s in servers:
        if s not in SERVERS:
            sys.exit("unknown server: %s" % s)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        sys.exit("run: no command given")
    root = os.path.abspath(args.storage) if args.storage else tempfile.mkdtemp(prefix="velmor-dav-")

    def on_signal(signum, frame):
        raise Stopped("signal %d" % signum)

    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(signum, on_signal)

    env = dict(os.environ)
    env["VELMOR_INTEROP_SERVERS"] = " ".join(servers)
    code = 1
    launched = []
    try:
        # Launched from this thread, because the parent-death signal is tied
        # to the thread that starts a process; only the seeding runs in parallel.
        for name in servers:
            launched.append(Server(name, os.path.join(root, name), args.user, args.password,
                                   tied_to_parent=True))
        results = {}

        def seed_one(server):
            try:
                results[server.server] = server.seed(args.events, args.todos, args.contacts)
            except Exception as e:  # reported below
                results[server.server] = e

        threads = [threading.Thread(target=seed_one, args=(s,)) for s in launched]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for name in servers:
            if isinstance(results[name], Exception):
                raise RuntimeError("seeding %s failed: %s" % (name, results[name]))
            env["VELMOR_INTEROP_" + name.upper()] = results[name]
        child = subprocess.Popen(command, env=env)
        try:
            code = child.wait()
        except Stopped:
            child.terminate()
            child.wait()
            raise
    except Stopped as e:
        print("davservers: stopped by %s" % e, file=sys.stderr)
        code = 1
    except RuntimeError as e:
        print("davservers: %s" % e, file=sys.stderr)
        code = 1
    finally:
        for server in launched:
            terminate(server.process.pid)
            if os.path.exists(server.state_path):
                os.remove(server.state_path)
        if not args.storage and not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    return code


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = parser.add_subparsers(dest="action", required=True)
    p = sub.add_parser("start")
    p.add_argument("server", choices=SERVERS)
    p.add_argument("--storage", required=True)
    p.add_argument("--port-file")
    add_seed_options(p)
    p = sub.add_parser("stop")
    p.add_argument("--storage", required=True)
    p = sub.add_parser("run")
    p.add_argument("--servers", default=",".join(SERVERS))
    p.add_argument("--storage", help="folder for the servers' data (default: a temporary one)")
    p.add_argument("--keep", action="store_true", help="keep the temporary folder")
    add_seed_options(p)
    p.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    if args.action == "start":
        server = Server(args.server, args.storage, args.user, args.password)
        print(server.seed(args.events, args.todos, args.contacts, port_file=args.port_file))
    elif args.action == "stop":
        stop(args.storage)
    else:
        sys.exit(run(args))


if __name__ == "__main__":
    main()
