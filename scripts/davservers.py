#!/usr/bin/python3
"""Start, seed and stop real DAV servers (Radicale, Xandikos, DAViCal, Cyrus, SOGo) on loopback.

Used by the interop tests, the demo and the benchmarks. Standard library only;
the servers themselves are the Debian packages (scripts/bootstrap installs
them): Radicale and Xandikos run with /usr/bin/python3; the programs of
DAViCal, Cyrus and SOGo run as their own system users when this script runs
as root (as in CI), with all their data under the storage folder.

  davservers.py start radicale|xandikos|davical|cyrus|sogo --storage DIR [--port-file F]
                [--user U --password P] [--events N] [--todos N] [--contacts N]
      Starts the server in the background on a free 127.0.0.1 port with its
      data under DIR, seeds a calendar and an address book over HTTP, and
      writes DIR/server.json (URLs, credentials, pid and every seeded item
      with its exact bytes). Prints the path of server.json.

  davservers.py stop --storage DIR
      Stops the server recorded in DIR/server.json.

  davservers.py run [--servers radicale,xandikos,davical,cyrus,sogo] [--storage DIR] [--keep]
                [--user U --password P] [--events N] [--todos N] [--contacts N]
                -- COMMAND [ARG...]
      Starts and seeds every named server (all at once), runs COMMAND with
      VELMOR_INTEROP_SERVERS="radicale xandikos ..." and
      VELMOR_INTEROP_<NAME>=<path of its server.json> in the environment,
      and always stops the servers afterwards (also on failure, SIGINT or
      SIGTERM; if this script is killed, the servers get SIGTERM through the
      parent-death signal). Exits with COMMAND's exit code.

Radicale gets Basic authentication from an htpasswd file (plain passwords);
Xandikos has no authentication, so its user and password are recorded empty.
DAViCal keeps its users in PostgreSQL, Cyrus in a sasldb and SOGo in an SQL
table; all three ask for Basic authentication.

Seed data. Some servers re-serialise what they store (Radicale through
vobject, Xandikos through the icalendar module, SOGo through its own
classes), each in its own property order, so the seed is written per server
the way that server writes it: what a client reads back is then byte for
byte what was put. DAViCal and Cyrus keep what was put.
"""

import _signal

# Ctrl-C while the modules below load ends the script as the signal does,
# without a traceback: nothing is started yet. (_signal is built in: the
# signal module itself takes a while to load.) main() gives Python's
# KeyboardInterrupt back for the rest.
_signal.signal(_signal.SIGINT, _signal.SIG_DFL)

import argparse  # noqa: E402 (after the SIGINT default above)
import base64
import contextlib
import ctypes
import datetime
import glob
import http.client
import imaplib
import json
import os
import pwd
import queue
import random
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
SERVERS = ("radicale", "xandikos", "davical", "cyrus", "sogo")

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
# Names a server cannot keep, seeded under plain names there (the interop
# suite tries the awkward names on every server by themselves). DAViCal
# decodes a request path twice (RFC 3986 §2.4 allows once): "code%41.ics",
# sent as "code%2541.ics", is stored as "codeA.ics", and "x%2Fy.vcf" turns
# into a path with a slash and is refused with 409.
UNKEPT_NAMES = {"davical": {"code%41.ics", "x%2Fy.vcf"}}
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
# The event that begins where the range ends, and so lies outside it.
BOUNDARY_EVENT = 7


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


def ordered_props(props, first, sort_rest=True):
    head = [p for name in first for p in props if p[0] == name]
    rest = [p for p in props if p[0] not in first]
    return head + (sorted(rest, key=lambda p: p[0]) if sort_rest else rest)


def sogo_props(component):
    """SOGo's serialiser: PRODID before VERSION, CLASS:PUBLIC added to events
    and to-dos, empty trailing components of N dropped; otherwise as put."""
    props = list(component.props)
    if component.name == "VCALENDAR":
        props = ordered_props(props, ["PRODID", "VERSION"], sort_rest=False)
    if component.name in ("VEVENT", "VTODO") and not any(p[0] == "CLASS" for p in props):
        props.append(("CLASS", "PUBLIC"))
    return [(name, value.rstrip(";") if name == "N" else value) for name, value in props]


def serialize(component, server, top=True):
    """Returns the text of a component as the given server stores it."""
    lines = ["BEGIN:" + component.name]
    if server == "sogo":
        text = "\r\n".join(lines + ["%s:%s" % p for p in sogo_props(component)]) + "\r\n"
        for child in component.children:
            text += serialize(child, server, False)
        # SOGo ends the text without a line break.
        return text + "END:" + component.name + ("" if top else "\r\n")
    if server == "radicale":
        first = VOBJECT_FIRST.get(component.name, [])
    elif server == "xandikos" and component.name != "VCARD":
        first = ICALENDAR_FIRST.get(component.name, [])
    else:
        first = None  # stored unchanged (Xandikos's vCards, DAViCal, Cyrus)
    props = component.props if first is None else ordered_props(component.props, first)
    lines += ["%s:%s" % p for p in props]
    text = "\r\n".join(lines) + "\r\n"
    for child in component.children:
        text += serialize(child, server, False)
    return text + "END:" + component.name + "\r\n"


def overlaps(start, end):
    return start < RANGE_END and end > RANGE_START


def special_name(names, i, plain, unkept):
    """The i-th awkward name, or the plain name when there is none or the server cannot keep it."""
    return names[i] if i < len(names) and names[i] not in unkept else plain % i


def make_events(count, unkept=()):
    items = []
    for i in range(count):
        name = special_name(SPECIAL_EVENT_NAMES, i, "event-%04d.ics", unkept)
        start = BASE_TIME + datetime.timedelta(days=i % 365, hours=i % 7)
        if i == BOUNDARY_EVENT:
            start = RANGE_END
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


def make_todos(count, unkept=()):
    items = []
    for i in range(count):
        name = special_name(SPECIAL_TODO_NAMES, i, "todo-%04d.ics", unkept)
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


def make_contacts(count, unkept=()):
    items = []
    for i in range(count):
        name = special_name(SPECIAL_CONTACT_NAMES, i, "contact-%04d.vcf", unkept)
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
        # DAViCal adds the time of the PUT as REV to a vCard without one.
        props.append(("REV", "20240101T000000Z"))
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


DISPLAYNAME_BODY = """<?xml version="1.0" encoding="utf-8"?>
<D:propertyupdate xmlns:D="DAV:"><D:set><D:prop><D:displayname>%s</D:displayname></D:prop></D:set></D:propertyupdate>
"""

# Xandikos refuses to rename its principal (409); it keeps the name it made.
RADICALE_PRINCIPAL_NAME = "Interop User"
PRINCIPAL_DISPLAY_NAME = RADICALE_PRINCIPAL_NAME
XANDIKOS_PRINCIPAL_NAME = "user"


def expect(status, allowed, what):
    if status not in allowed:
        raise RuntimeError("%s answered %d" % (what, status))


# --- servers ----------------------------------------------------------------

_ports_given = set()
_ports_lock = threading.Lock()


def _ephemeral_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
            return low, high
    except (OSError, ValueError):
        return 32768, 60999


def free_port():
    """A port free now, below the kernel's ephemeral range.

    A port from bind(0) comes from the ephemeral range, which every outgoing
    connection also draws from: while the servers are seeded in parallel, a
    client socket of one of them can hold the port another server is about to
    listen on, and that server then fails to bind. Below the range only
    listeners take ports, and this process never hands out one twice.
    """
    low, _ = _ephemeral_range()
    first = 20000 if low > 21000 else 1024
    with _ports_lock:
        for _ in range(1000):
            port = random.randrange(first, low)
            if port in _ports_given:
                continue
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                try:
                    s.bind((HOST, port))
                except OSError:
                    continue
            _ports_given.add(port)
            return port
    raise RuntimeError("no free port below %d" % low)


def layout(server, user):
    """Paths of the DAV context root (where current-user-principal is asked,
    RFC 6764 §6), principal, home sets and seeded collections, and of a page
    that answers a PROPFIND with HTML (SOGo's web interface), if any; the
    principal's calendar user address (RFC 6638 §2.4.1), without "mailto:"."""
    def paths(context, principal, calendar_home, addressbook_home, calendar, addressbook,
              principal_name=PRINCIPAL_DISPLAY_NAME, calendar_name="Seeded calendar",
              addressbook_name="Seeded contacts", groupdav=False, web_page="",
              address=user + "@example.org"):
        return {"contextRoot": context, "groupDav": groupdav, "webPage": web_page,
                "calendarUserAddress": address, "principal": principal, "principalDisplayName": principal_name,
                "calendarHome": calendar_home, "addressbookHome": addressbook_home,
                "calendar": calendar_home + calendar, "addressbook": addressbook_home + addressbook,
                "calendarDisplayName": calendar_name, "addressbookDisplayName": addressbook_name}

    if server == "radicale":
        principal = "/%s/" % user
        return paths("/", principal, principal, principal, "calendar/", "contacts/")
    if server == "davical":
        principal = "/caldav.php/%s/" % user
        return paths("/caldav.php/", principal, principal, principal, "calendar/", "addresses/")
    if server == "cyrus":
        # Cyrus answers "/dav/" itself without asking for a password, with the
        # current-user-principal DAV:unauthenticated (RFC 5397 §3); below it,
        # it challenges. The jobs ask "/dav/" again with the password.
        return paths("/dav/", "/dav/principals/user/%s/" % user,
                     "/dav/calendars/user/%s/" % user, "/dav/addressbooks/user/%s/" % user,
                     "Default/", "Default/", principal_name=user, address=user + "@internal")
    if server == "sogo":
        principal = "/SOGo/dav/%s/" % user
        return paths("/SOGo/dav/", principal, principal + "Calendar/", principal + "Contacts/",
                     "personal/", "personal/", groupdav=True, web_page="/SOGo/")
    return paths("/", "/user/", "/user/calendars/", "/user/contacts/", "calendar/", "addressbook/",
                 principal_name=XANDIKOS_PRINCIPAL_NAME, calendar_name="calendar",
                 addressbook_name="addressbook")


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


def parent_death_signal(signum=signal.SIGTERM):
    """A preexec_fn: the server gets @p signum when the thread that started it ends (Linux)."""
    def arm():
        try:
            libc = ctypes.CDLL(None, use_errno=True)
            libc.prctl(1, signum)  # PR_SET_PDEATHSIG
        except OSError:
            pass
    return arm


# The parent-death signal fires when the starting *thread* ends, so every
# server process is started on the main thread; threads that start servers
# in parallel hand their Popen calls to it (run() serves them).
_popen_requests = queue.Queue()
# Every process popen() started: a run stopped part-way stops those of a
# server that was still starting too.
_started = []
# Set once a run stops: popen() starts nothing more.
_refusing = threading.Event()
# A signal that came while a process was started and recorded, raised as
# Stopped right after (run()'s handler puts it here).
_deferred = {"depth": 0, "signum": None}


@contextlib.contextmanager
def signals_deferred():
    """A signal that stops the run waits until the block has ended (on the main thread)."""
    _deferred["depth"] += 1
    try:
        yield
    finally:
        _deferred["depth"] -= 1
    signum = _deferred["signum"]
    if signum is not None and not _deferred["depth"]:
        _deferred["signum"] = None
        raise Stopped(signum)


def start_recorded(args, kwargs):
    """subprocess.Popen on the main thread, its process recorded in _started before a signal stops the run."""
    if _refusing.is_set():
        raise RuntimeError("the run is stopping: nothing more is started")
    with signals_deferred():
        process = subprocess.Popen(*args, **kwargs)
        _started.append(process)
    return process


def popen(*args, **kwargs):
    """subprocess.Popen, always on the main thread."""
    if threading.current_thread() is threading.main_thread():
        return start_recorded(args, kwargs)
    done = threading.Event()
    answer = {}
    _popen_requests.put((args, kwargs, answer, done))
    done.wait()
    if "error" in answer:
        raise answer["error"]
    return answer["process"]


def serve_popen_requests(threads):
    """Runs the Popen calls of @p threads on this (the main) thread until they all end."""
    while any(thread.is_alive() for thread in threads) or not _popen_requests.empty():
        try:
            args, kwargs, answer, done = _popen_requests.get(timeout=0.05)
        except queue.Empty:
            continue
        try:
            answer["process"] = start_recorded(args, kwargs)
        except Stopped:
            # The process, if it started, is in _started; the run stops.
            answer["error"] = RuntimeError("the run was stopped")
            raise
        except Exception as e:  # handed to the thread that asked
            answer["error"] = e
        finally:
            done.set()


def refuse_popen_requests():
    """Answers every waiting popen() of another thread with an error."""
    while True:
        try:
            _, _, answer, done = _popen_requests.get_nowait()
        except queue.Empty:
            return
        answer["error"] = RuntimeError("the run was stopped")
        done.set()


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
            process = popen(
                server_command(server, storage, port, user, password),
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=storage,
                start_new_session=True,
                preexec_fn=parent_death_signal() if tied_to_parent else None)
            if wait_until_up(process, port):
                return process, port
            terminate(process.pid)
    finally:
        log.close()
    raise RuntimeError("%s did not start, see %s" % (server, os.path.join(storage, "server.log")))


# --- DAViCal, Cyrus and SOGo -----------------------------------------------
#
# These are the Debian packages' own programs, run as their own system users
# (when this script runs as root) with every file under the server's storage
# folder: a private PostgreSQL cluster, Apache, Cyrus master, memcached and
# sogod, each in its own session so that it can be stopped as a group.
# Nothing under /etc is read for settings that matter or written: DAViCal
# reads /etc/davical/config.php as Debian ships it and reaches the private
# cluster through libpq's environment, the others get their whole
# configuration from files here or from the command line.

PACKAGED_SERVERS = ("davical", "cyrus", "sogo")
# The password of the servers' administrators (DAViCal's "admin", Cyrus's
# "cyrus"); they never leave loopback.
ADMIN_PASSWORD = "adminpw"
CYRUS_BIN = "/usr/lib/cyrus/bin"


def account(name):
    """Popen arguments that run a program as the system user @p name.

    Only root can switch users; anyone else runs the servers as themselves.
    """
    if os.geteuid() != 0:
        return {}
    entry = pwd.getpwnam(name)
    return {"user": entry.pw_uid, "group": entry.pw_gid,
            "extra_groups": os.getgrouplist(name, entry.pw_gid)}


def own(path, name, mode=0o750):
    """Makes the folder @p path (created if missing) belong to the system user @p name."""
    os.makedirs(path, exist_ok=True)
    if os.geteuid() == 0:
        entry = pwd.getpwnam(name)
        os.chown(path, entry.pw_uid, entry.pw_gid)
    os.chmod(path, mode)


def make_traversable(path):
    """Lets the servers' users reach their folders: o+x on @p path and every parent."""
    path = os.path.abspath(path)
    while True:
        mode = os.stat(path).st_mode
        if not mode & 0o001:
            os.chmod(path, (mode & 0o7777) | 0o001)
        parent = os.path.dirname(path)
        if parent == path:
            return
        path = parent


def spawn(command, storage, log_name, owner=None, env=None, tied_to_parent=False,
          death_signal=signal.SIGTERM, stop_signal=signal.SIGTERM, grace=10):
    """Starts one program of a server in its own session, output to @p log_name."""
    with open(os.path.join(storage, log_name), "ab") as log:
        process = popen(
            command, stdin=subprocess.DEVNULL, stdout=log, stderr=log, cwd=storage, env=env,
            start_new_session=True,
            preexec_fn=parent_death_signal(death_signal) if tied_to_parent else None,
            **(account(owner) if owner else {}))
    # How to stop it: the signal of its fast shutdown, then KILL after the grace time.
    process.stop_signal = stop_signal
    process.grace = grace
    return process


def run_step(command, storage, what, owner=None, env=None, stdin=None):
    """Runs one set-up command to its end; its output goes to setup.log."""
    with open(os.path.join(storage, "setup.log"), "ab") as log:
        log.write(("$ %s\n" % " ".join(command)).encode())
        log.flush()
        result = subprocess.run(command, input=stdin, stdout=log, stderr=log, cwd=storage, env=env,
                                **(account(owner) if owner else {}))
    if result.returncode != 0:
        raise RuntimeError("%s failed (%d), see %s" % (what, result.returncode,
                                                       os.path.join(storage, "setup.log")))


def sql_text(value):
    return "'" + value.replace("'", "''") + "'"


class Postgres:
    """A private PostgreSQL cluster: a Unix socket in the storage folder and,
    with @p tcp, 127.0.0.1 on a free port; trust authentication, no fsync."""

    def __init__(self, storage, tcp, tied_to_parent):
        versions = sorted(glob.glob("/usr/lib/postgresql/*/bin/postgres"),
                          key=lambda p: int(p.split("/")[4]))
        if not versions:
            raise RuntimeError("PostgreSQL is not installed (scripts/bootstrap installs it)")
        self.bin = os.path.dirname(versions[-1])
        self.storage = storage
        self.data = os.path.join(storage, "pg")
        self.socket_dir = os.path.join(storage, "pg-socket")
        self.port = free_port() if tcp else 5432
        own(self.data, "postgres", 0o700)
        own(self.socket_dir, "postgres", 0o755)
        run_step([os.path.join(self.bin, "initdb"), "-D", self.data, "-U", "postgres",
                  "--auth=trust", "-E", "UTF8", "--locale=C", "--no-sync"],
                 storage, "initdb", owner="postgres")
        self.process = spawn(
            [os.path.join(self.bin, "postgres"), "-D", self.data, "-k", self.socket_dir,
             "-p", str(self.port), "-c", "listen_addresses=" + (HOST if tcp else ""),
             "-c", "fsync=off", "-c", "full_page_writes=off", "-c", "synchronous_commit=off"],
            storage, "postgres.log", owner="postgres", tied_to_parent=tied_to_parent,
            stop_signal=signal.SIGINT)  # fast shutdown
        deadline = time.monotonic() + 30
        while subprocess.run([os.path.join(self.bin, "pg_isready"), "-q", "-h", self.socket_dir,
                              "-p", str(self.port)]).returncode != 0:
            if self.process.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("PostgreSQL did not start, see %s"
                                   % os.path.join(storage, "postgres.log"))
            time.sleep(0.1)

    def environment(self):
        """libpq's environment for clients of this cluster."""
        return dict(os.environ, PGHOST=self.socket_dir, PGPORT=str(self.port))

    def psql(self, sql, database="postgres", user="postgres"):
        run_step([os.path.join(self.bin, "psql"), "-qXAt", "-v", "ON_ERROR_STOP=1",
                  "-h", self.socket_dir, "-p", str(self.port), "-U", user, "-d", database,
                  "-c", sql], self.storage, "psql")


def start_davical(storage, user, password, display_names, tied_to_parent):
    """PostgreSQL with DAViCal's database, the user and its two collections,
    then Apache with mod_php serving DAViCal; returns (processes, port)."""
    pg = Postgres(storage, False, tied_to_parent)
    processes = [pg.process]
    try:
        env = pg.environment()
        env["PGUSER"] = "postgres"
        run_step(["/usr/share/davical/dba/create-database.sh", "davical", ADMIN_PASSWORD],
                 storage, "creating the DAViCal database", env=env)
        # DAViCal makes a user's home collections itself only for external
        # authentication; a user of its own tables gets them here.
        home = "/%s/" % user
        names = {"calendar": display_names["calendar"], "addresses": display_names["addressbook"]}
        pg.psql("BEGIN;"
                "INSERT INTO usr (active, email_ok, updated, username, password, fullname, email)"
                " VALUES (TRUE, current_date, current_date, %(user)s, %(password)s, %(name)s, %(email)s);"
                "INSERT INTO principal (type_id, user_no, displayname, default_privileges)"
                " SELECT 1, user_no, fullname, 0::BIT(24) FROM usr WHERE username = %(user)s;"
                "INSERT INTO collection (user_no, parent_container, dav_name, dav_etag, dav_displayname,"
                " is_calendar, is_addressbook, created, modified, resourcetypes)"
                " SELECT user_no, %(home)s, %(home)s || 'calendar/', '-1', %(calendar)s, TRUE, FALSE,"
                " now(), now(), '<DAV::collection/><urn:ietf:params:xml:ns:caldav:calendar/>'"
                " FROM usr WHERE username = %(user)s;"
                "INSERT INTO collection (user_no, parent_container, dav_name, dav_etag, dav_displayname,"
                " is_calendar, is_addressbook, created, modified, resourcetypes)"
                " SELECT user_no, %(home)s, %(home)s || 'addresses/', '-1', %(addresses)s, FALSE, TRUE,"
                " now(), now(), '<DAV::collection/><urn:ietf:params:xml:ns:carddav:addressbook/>'"
                " FROM usr WHERE username = %(user)s;"
                "COMMIT;" % {"user": sql_text(user), "password": sql_text("**" + password),
                             "name": sql_text(PRINCIPAL_DISPLAY_NAME),
                             "email": sql_text(user + "@example.org"), "home": sql_text(home),
                             "calendar": sql_text(names["calendar"]),
                             "addresses": sql_text(names["addresses"])},
                database="davical")
        port = free_port()
        apache = os.path.join(storage, "apache")
        os.makedirs(os.path.join(apache, "run"), exist_ok=True)
        modules = "/usr/lib/apache2/modules/"
        php = sorted(glob.glob(modules + "libphp*.so"))
        if not php:
            raise RuntimeError("mod_php is not installed (scripts/bootstrap installs it)")
        config = os.path.join(apache, "apache.conf")
        with open(config, "w") as f:
            for name in ("mpm_prefork", "authz_core", "mime", "dir", "rewrite"):
                f.write("LoadModule %s_module %smod_%s.so\n" % (name, modules, name))
            f.write("LoadModule php_module %s\n" % php[-1])
            if os.geteuid() == 0:
                f.write("User www-data\nGroup www-data\n")
            f.write("ServerName %s\nListen %s:%d\n" % (HOST, HOST, port))
            f.write("PidFile %s\nDefaultRuntimeDir %s\nErrorLog %s\nLogLevel warn\n"
                    % (os.path.join(apache, "apache.pid"), os.path.join(apache, "run"),
                       os.path.join(apache, "error.log")))
            f.write("TypesConfig /etc/mime.types\n"
                    "StartServers 4\nMinSpareServers 4\nMaxSpareServers 8\nMaxRequestWorkers 16\n"
                    "DocumentRoot /usr/share/davical/htdocs\n"
                    "<Directory /usr/share/davical/htdocs>\n"
                    " AllowOverride None\n Require all granted\n DirectoryIndex index.php\n"
                    "</Directory>\n"
                    "<FilesMatch \"\\.php$\">\n SetHandler application/x-httpd-php\n</FilesMatch>\n"
                    # RFC 6764 §5: DAViCal answers /.well-known/ with its redirect.
                    "RewriteEngine On\n"
                    "RewriteRule ^/\\.well-known/(.*)$ /caldav.php/.well-known/$1 [L]\n")
        env = pg.environment()
        process = spawn(["/usr/sbin/apache2", "-f", config, "-DFOREGROUND"], storage, "server.log",
                        env=env, tied_to_parent=tied_to_parent)
        processes.append(process)
        if not wait_until_up(process, port):
            raise RuntimeError("Apache did not start, see %s and %s"
                               % (os.path.join(storage, "server.log"), os.path.join(apache, "error.log")))
        return processes, port
    except BaseException:
        stop_processes(processes)
        raise


def start_cyrus(storage, user, password, tied_to_parent):
    """Cyrus master with its IMAP and HTTP services, the user in a private
    sasldb and the user's mailbox made over IMAP; returns (processes, port)."""
    base = os.path.join(storage, "cyrus")
    own(base, "cyrus")
    for sub in ("lib", "lib/db", "lib/socket", "lib/proc", "lib/lock", "lib/log", "lib/sieve", "spool"):
        own(os.path.join(base, sub), "cyrus")
    port, imap_port = free_port(), free_port()
    conf = os.path.join(base, "imapd.conf")
    sasldb = os.path.join(base, "sasldb2")
    with open(conf, "w") as f:
        f.write("configdirectory: %s\n" % os.path.join(base, "lib"))
        f.write("proc_path: %s\nmboxname_lockpath: %s\n"
                % (os.path.join(base, "lib/proc"), os.path.join(base, "lib/lock")))
        f.write("defaultpartition: default\npartition-default: %s\n" % os.path.join(base, "spool"))
        f.write("sievedir: %s\n" % os.path.join(base, "lib/sieve"))
        for name in ("lmtpsocket", "idlesocket", "notifysocket"):
            f.write("%s: %s\n" % (name, os.path.join(base, "lib/socket", name[:-6])))
        f.write("admins: cyrus\nallowplaintext: yes\nunixhierarchysep: no\naltnamespace: no\n"
                "sasl_pwcheck_method: auxprop\nsasl_auxprop_plugin: sasldb\n"
                "sasl_mech_list: PLAIN LOGIN\nsasl_sasldb_path: %s\n" % sasldb)
        f.write("httpmodules: caldav carddav\nhttpallowcompress: no\n"
                "syslog_prefix: velmor-cyrus\n")
    # master hands no -C to the services it starts: each command names the file.
    with open(os.path.join(base, "cyrus.conf"), "w") as f:
        f.write("START {\n  recover cmd=\"ctl_cyrusdb -C %s -r\"\n}\n" % conf)
        f.write("SERVICES {\n")
        f.write("  imap cmd=\"imapd -C %s\" listen=\"%s:%d\" prefork=0\n" % (conf, HOST, imap_port))
        f.write("  http cmd=\"httpd -C %s\" listen=\"%s:%d\" prefork=2\n" % (conf, HOST, port))
        f.write("}\nEVENTS {\n}\nDAEMON {\n}\n")
    # Basic authentication looks the user up in the host's realm, IMAP in
    # "localhost"'s: the user has an entry in both.
    for realm in sorted({"localhost", socket.gethostname()}):
        for name, secret in ((user, password), ("cyrus", ADMIN_PASSWORD)):
            run_step(["/usr/sbin/saslpasswd2", "-c", "-p", "-f", sasldb, "-u", realm, name],
                     storage, "saslpasswd2", stdin=secret.encode())
    if os.geteuid() == 0:
        entry = pwd.getpwnam("cyrus")
        os.chown(sasldb, entry.pw_uid, entry.pw_gid)
    os.chmod(sasldb, 0o640)
    process = spawn([os.path.join(CYRUS_BIN, "master"), "-C", conf,
                     "-M", os.path.join(base, "cyrus.conf"), "-p", os.path.join(base, "master.pid")],
                    storage, "server.log", owner="cyrus", tied_to_parent=tied_to_parent)
    try:
        if not wait_until_up(process, port):
            raise RuntimeError("Cyrus did not start, see %s" % os.path.join(storage, "server.log"))
        # DAV answers 500 for a user without an INBOX; the administrator makes
        # it, and Cyrus provisions the DAV collections on the first DAV login.
        # master opens its listeners one by one: HTTP answering does not mean
        # that IMAP already does.
        deadline = time.monotonic() + 30
        while True:
            try:
                imap = imaplib.IMAP4(HOST, imap_port)
                break
            except ConnectionRefusedError:
                if process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("Cyrus does not answer IMAP on port %d, see %s"
                                       % (imap_port, os.path.join(storage, "server.log")))
                time.sleep(0.1)
        try:
            imap.login("cyrus", ADMIN_PASSWORD)
            status, answer = imap.create("user." + user)
            if status != "OK":
                raise RuntimeError("Cyrus refused the mailbox user.%s: %s" % (user, answer))
        finally:
            imap.logout()
        return [process], port
    except BaseException:
        stop_processes([process])
        raise


def start_sogo(storage, user, password, tied_to_parent):
    """PostgreSQL with the user table, memcached and sogod; returns (processes, port)."""
    pg = Postgres(storage, True, tied_to_parent)
    processes = [pg.process]
    try:
        pg.psql("CREATE USER sogo PASSWORD 'sogo'")
        pg.psql("CREATE DATABASE sogo OWNER sogo")
        pg.psql("CREATE TABLE sogo_users (c_uid varchar(256) PRIMARY KEY, c_name varchar(256),"
                " c_password varchar(256), c_cn varchar(256), mail varchar(256));"
                "INSERT INTO sogo_users VALUES (%s, %s, %s, %s, %s);"
                % (sql_text(user), sql_text(user), sql_text(password),
                   sql_text(PRINCIPAL_DISPLAY_NAME), sql_text(user + "@example.org")),
                database="sogo", user="sogo")
        memcached_port = free_port()
        memcached = spawn(["/usr/bin/memcached", "-l", HOST, "-p", str(memcached_port), "-U", "0",
                           "-m", "64"], storage, "memcached.log", owner="memcache",
                          tied_to_parent=tied_to_parent)
        processes.append(memcached)
        home = os.path.join(storage, "sogo-home")
        own(home, "sogo")
        database = "postgresql://sogo:sogo@%s:%d/sogo/" % (HOST, pg.port)
        port = free_port()
        # Settings given as arguments (GNUstep's argument domain) override
        # /etc/sogo/sogo.conf, which stays as Debian ships it.
        settings = [
            ("WONoDetach", "YES"), ("WOPort", "%s:%d" % (HOST, port)), ("WOWorkersCount", "4"),
            ("WOLogFile", os.path.join(home, "sogo.log")), ("WOPidFile", os.path.join(home, "sogo.pid")),
            ("SOGoProfileURL", database + "sogo_user_profile"),
            ("OCSFolderInfoURL", database + "sogo_folder_info"),
            ("OCSSessionsFolderURL", database + "sogo_sessions_folder"),
            ("OCSEMailAlarmsFolderURL", database + "sogo_alarms_folder"),
            ("SOGoUserSources",
             '({type = sql; id = users; canAuthenticate = YES; isAddressBook = YES;'
             ' userPasswordAlgorithm = plain; viewURL = "%ssogo_users";})' % database),
            ("SOGoMemcachedHost", "%s:%d" % (HOST, memcached_port)),
            ("SOGoTimeZone", "UTC"), ("SOGoLanguage", "English"), ("SOGoMailDomain", "example.org"),
            ("SOGoAppointmentSendEMailNotifications", "NO"), ("SOGoEnableEMailAlarms", "NO"),
            ("SOGoIMAPServer", "imap://%s:%d" % (HOST, free_port())),
        ]
        command = ["/usr/sbin/sogod"]
        for name, value in settings:
            command += ["-" + name, value]
        env = dict(os.environ, HOME=home)
        # A TERM leaves sogod's watchdog waiting for ever: it is killed.
        process = spawn(command, storage, "server.log", owner="sogo", env=env,
                        tied_to_parent=tied_to_parent, death_signal=signal.SIGKILL, grace=1)
        processes.append(process)
        if not wait_until_up(process, port):
            raise RuntimeError("sogod did not start, see %s" % os.path.join(home, "sogo.log"))
        return processes, port
    except BaseException:
        stop_processes(processes)
        raise


def seed(server, port, user, password, paths, events, todos, contacts):
    http_ = Http(port, user, password)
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
                                         (DISPLAYNAME_BODY % RADICALE_PRINCIPAL_NAME).encode(),
                                         {"Content-Type": "application/xml"})
            expect(status, (207,), "PROPPATCH principal")
        elif server in ("cyrus", "sogo"):
            # The first DAV request makes the user's collections.
            status, _, _ = http_.request("PROPFIND", paths["principal"], b"", {"Depth": "0"})
            expect(status, (207,), "PROPFIND principal")
            for collection in ("calendar", "addressbook"):
                status, _, _ = http_.request("PROPPATCH", paths[collection],
                                             (DISPLAYNAME_BODY % paths[collection + "DisplayName"]).encode(),
                                             {"Content-Type": "application/xml"})
                expect(status, (207,), "PROPPATCH " + paths[collection])
        seeded = {"calendar": [], "addressbook": []}
        unkept = UNKEPT_NAMES.get(server, ())
        for item in make_events(events, unkept) + make_todos(todos, unkept):
            seeded["calendar"].append({
                "name": item["name"], "path": paths["calendar"] + quote_path(item["name"]),
                "component": item["component"], "recurring": item["recurring"],
                "inRange": item["inRange"], "contentType": "text/calendar",
                "data": calendar_text(item, server)})
        for item in make_contacts(contacts, unkept):
            seeded["addressbook"].append({
                "name": item["name"], "path": paths["addressbook"] + quote_path(item["name"]),
                "component": "VCARD", "contentType": "text/vcard",
                "data": serialize(item["body"], server)})
        put_all(port, user, password, seeded["calendar"] + seeded["addressbook"],
                SEED_CONNECTIONS.get(server, 1))
        return seeded
    finally:
        http_.close()


# Connections that seed a server at once: a PUT takes a server 10 to 30 ms,
# and every one of them answers several in parallel.
SEED_CONNECTIONS = {"radicale": 4, "xandikos": 4, "davical": 8, "cyrus": 8, "sogo": 4}


def put_all(port, user, password, items, connections):
    """PUTs every item (If-None-Match: *) over that many connections at once."""
    pending = queue.Queue()
    for item in items:
        pending.put(item)
    failures = []

    def put_pending():
        http_ = Http(port, user, password)
        try:
            while not failures:
                try:
                    item = pending.get_nowait()
                except queue.Empty:
                    return
                status, _, _ = http_.request("PUT", item["path"], item["data"].encode(),
                                             {"Content-Type": item["contentType"] + "; charset=utf-8",
                                              "If-None-Match": "*"})
                if status not in (201, 204):
                    failures.append("PUT %s answered %d" % (item["path"], status))
        except Exception as e:  # reported below
            failures.append(str(e))
        finally:
            http_.close()

    threads = [threading.Thread(target=put_pending) for _ in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise RuntimeError(failures[0])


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
        if server in PACKAGED_SERVERS:
            make_traversable(self.storage)
            if server == "davical":
                names = layout(server, user)
                self.processes, self.port = start_davical(
                    self.storage, user, password,
                    {"calendar": names["calendarDisplayName"], "addressbook": names["addressbookDisplayName"]},
                    tied_to_parent)
            elif server == "cyrus":
                self.processes, self.port = start_cyrus(self.storage, user, password, tied_to_parent)
            else:
                self.processes, self.port = start_sogo(self.storage, user, password, tied_to_parent)
        else:
            process, self.port = launch(server, self.storage, user, password, tied_to_parent)
            self.processes = [process]
        # The process that answers HTTP; the others (databases, caches) serve it.
        self.process = self.processes[-1]

    def stop(self):
        stop_processes(self.processes)

    def seed(self, events, todos, contacts, port_file=None):
        """Seeds the server and writes server.json; returns its path."""
        try:
            paths = layout(self.server, self.user)
            seeded = seed(self.server, self.port, self.user, self.password, paths,
                          events, todos, contacts)
        except BaseException:
            self.stop()
            raise
        state = {
            "server": self.server,
            "pid": self.process.pid,
            # Every process group to stop, in order, with its stop signal and grace time.
            "processes": [{"pid": p.pid, "start": start_time(p.pid),
                           "signal": int(getattr(p, "stop_signal", signal.SIGTERM)),
                           "grace": getattr(p, "grace", 10)} for p in reversed(self.processes)],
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


def descendants(pid):
    """The pids of every process below @p pid, also those in other process groups."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found = []
    pending = [pid]
    while pending:
        for child in children.get(pending.pop(), []):
            found.append(child)
            pending.append(child)
    return found


def wait_for_end(pid, timeout):
    """True once @p pid has ended (and, if it is our child, been reaped)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            finished, _ = os.waitpid(pid, os.WNOHANG)
            if finished:
                return True
        except ChildProcessError:  # not our child: poll its existence
            try:
                os.kill(pid, 0)
            except ProcessLookupError:
                return True
        time.sleep(0.05)
    return False


def start_time(pid):
    """The start time of a process in clock ticks since boot; None when it has gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[19])
    except (OSError, ValueError, IndexError):
        return None


def stop_processes(processes):
    """Stops the processes of one server, last started first."""
    for process in reversed(processes):
        terminate(process.pid, getattr(process, "grace", 10),
                  getattr(process, "stop_signal", signal.SIGTERM))


def terminate(pid, timeout=10, signum=signal.SIGTERM):
    """Stops a process group that launch() or spawn() created (its pid is the group id).

    Processes below it that made groups of their own (sogod's workers) get
    KILL once the group is gone or the grace time is over.
    """
    below = descendants(pid)
    try:
        os.killpg(pid, signum)
    except ProcessLookupError:
        return
    if not wait_for_end(pid, timeout):
        try:
            os.killpg(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        wait_for_end(pid, timeout)
    for child in below:
        try:
            os.kill(child, signal.SIGKILL)
        except ProcessLookupError:
            pass


def stop(storage):
    state_path = os.path.join(os.path.abspath(storage), STATE_FILE)
    with open(state_path, encoding="utf-8") as f:
        state = json.load(f)
    for process in state["processes"]:
        # Only a process that started when ours did is ours (pids are reused).
        if process["start"] is not None and start_time(process["pid"]) == process["start"]:
            terminate(process["pid"], process["grace"], process["signal"])
    os.remove(state_path)


# --- command line -----------------------------------------------------------

def add_seed_options(parser):
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--events", type=int, default=200)
    parser.add_argument("--todos", type=int, default=40)
    parser.add_argument("--contacts", type=int, default=250)


class Stopped(Exception):
    def __init__(self, signum):
        super().__init__("signal %d" % signum)
        self.signum = signum


def run(args):
    servers = [s for s in args.servers.split(",") if s]
    for s in servers:
        if s not in SERVERS:
            sys.exit("unknown server: %s" % s)
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        sys.exit("run: no command given")

    env = dict(os.environ)
    env["VELMOR_INTEROP_SERVERS"] = " ".join(servers)
    code = 1
    launched = []
    threads = []
    root = None
    stopping = []

    def on_signal(signum, frame):
        # The first signal stops the run; the clean-up is not cut short by
        # another one (a second Ctrl-C).
        if stopping:
            return
        stopping.append(signum)
        if _deferred["depth"]:
            _deferred["signum"] = signum
            return
        raise Stopped(signum)

    try:
        # Before the temporary folder is made, so that a signal from here on
        # always reaches the clean-up below.
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, on_signal)
        root = os.path.abspath(args.storage) if args.storage else tempfile.mkdtemp(prefix="velmor-dav-")
        # Every server starts and is seeded on its own thread; their processes
        # are started on this one (popen()), so that they die with it.
        results = {}

        def start_one(name):
            try:
                began = time.monotonic()
                server = Server(name, os.path.join(root, name), args.user, args.password,
                                tied_to_parent=True)
                launched.append(server)
                started = time.monotonic()
                results[name] = server.seed(args.events, args.todos, args.contacts)
                print("davservers: %s started in %.1f s, seeded in %.1f s"
                      % (name, started - began, time.monotonic() - started), file=sys.stderr)
            except Exception as e:  # reported below
                results[name] = e

        threads.extend(threading.Thread(target=start_one, args=(name,), daemon=True) for name in servers)
        # A thread stopped half-way through its start complains on stderr.
        with signals_deferred():
            for thread in threads:
                thread.start()
        serve_popen_requests(threads)
        for thread in threads:
            thread.join()
        for name in servers:
            if isinstance(results[name], Exception):
                raise RuntimeError("starting %s failed: %s" % (name, results[name]))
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
        code = 128 + e.signum
    except RuntimeError as e:
        print("davservers: %s" % e, file=sys.stderr)
        code = 1
    finally:
        # A second Ctrl-C must not cut the clean-up short.
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        _refusing.set()
        for server in launched:
            server.stop()
            if os.path.exists(server.state_path):
                os.remove(server.state_path)
        # Servers that were still starting: their processes, and the threads
        # starting them, which start nothing more now and end on the errors
        # that follow.
        deadline = time.monotonic() + 20
        while True:
            refuse_popen_requests()
            for process in _started:
                if process.poll() is None:
                    terminate(process.pid, timeout=5)
            if not any(thread.is_alive() for thread in threads) or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if root and not args.storage and not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    return code


def main():
    signal.signal(signal.SIGINT, signal.default_int_handler)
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
    try:
        main()
    except KeyboardInterrupt:
        # Ctrl-C before anything was started (run() handles its own).
        sys.exit(130)
