#!/usr/bin/python3
"""Capture the seed corpora of the fuzz targets from Radicale and Xandikos.

Run through davservers.py, which starts and seeds the servers:

  scripts/davservers.py run --servers radicale,xandikos --events 4 --todos 2 --contacts 3 -- fuzz/capture_corpus.py

Every request is one the library's jobs send (same method, Depth and body);
each answer body is written to fuzz/corpus/<target>/<server>-<what>.xml,
the answers' header lines to fuzz/corpus/httpheaders/, the answers of the
test fixtures (tests/data) to fuzz/corpus/<target>/fixture-*, and the stream targets
get DavUrl and DavItem streams of the seeded items, in the format the
library writes (QDataStream, Qt 5.15). Existing files are replaced.
"""

import base64
import glob
import http.client
import json
import os
import struct
import sys
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")

DAV = "DAV:"
CALDAV = "urn:ietf:params:xml:ns:caldav"
CARDDAV = "urn:ietf:params:xml:ns:carddav"


def propfind(props):
    """A propfind body: props are (namespace, name) pairs."""
    lines = ['<propfind xmlns="DAV:">', " <prop>"]
    for ns, name in props:
        lines.append(f'  <{name} xmlns="{ns}"/>' if ns != DAV else f"  <{name}/>")
    lines += [" </prop>", "</propfind>"]
    return "\n".join(lines) + "\n"


HOME_SET_FIRST = {
    "caldav": propfind([(CALDAV, "calendar-home-set"), (DAV, "current-user-principal"), (DAV, "principal-URL")]),
    "carddav": propfind([(CARDDAV, "addressbook-home-set"), (DAV, "current-user-principal"), (DAV, "principal-URL")]),
}
HOME_SET_ONLY = {
    "caldav": propfind([(CALDAV, "calendar-home-set")]),
    "carddav": propfind([(CARDDAV, "addressbook-home-set")]),
}
COLLECTIONS = {
    "caldav": propfind([(DAV, "displayname"), (DAV, "resourcetype"), ("http://apple.com/ns/ical/", "calendar-color"),
                        (CALDAV, "supported-calendar-component-set"), (DAV, "current-user-privilege-set"),
                        ("http://calendarserver.org/ns/", "getctag")]),
    "carddav": propfind([(DAV, "displayname"), (DAV, "resourcetype"), (DAV, "current-user-privilege-set"),
                         ("http://calendarserver.org/ns/", "getctag")]),
    "groupdav": propfind([(DAV, "displayname"), (DAV, "resourcetype"), ("http://calendarserver.org/ns/", "getctag")]),
}
ITEM_LIST_PROPFIND = propfind([(DAV, "displayname"), (DAV, "resourcetype"), (DAV, "getetag")])
PRINCIPAL_COLLECTION_SET = propfind([(DAV, "principal-collection-set")])


def calendar_query(component, start=None, end=None):
    time_range = ""
    if start or end:
        attrs = "".join(f' {k}="{v}"' for k, v in (("start", start), ("end", end)) if v)
        time_range = f"\n   <time-range{attrs}/>\n  "
    return (f'<calendar-query xmlns="{CALDAV}">\n <prop xmlns="DAV:">\n  <getetag/>\n  <resourcetype/>\n </prop>\n'
            f' <filter>\n  <comp-filter name="VCALENDAR">\n   <comp-filter name="{component}">{time_range}</comp-filter>\n'
            f"  </comp-filter>\n </filter>\n</calendar-query>\n")


def multiget(kind, hrefs):
    ns, data = (CALDAV, "calendar-data") if kind == "calendar" else (CARDDAV, "address-data")
    root = "calendar-multiget" if kind == "calendar" else "addressbook-multiget"
    refs = "".join(f"\n <href xmlns=\"DAV:\">{h}</href>" for h in hrefs)
    return f'<{root} xmlns="{ns}">\n <prop xmlns="DAV:">\n  <getetag/>\n  <{data} xmlns="{ns}"/>\n </prop>{refs}\n</{root}>\n'


def data_query(kind):
    """The item query with the data: calendar-query over all of VCALENDAR, or addressbook-query."""
    if kind == "calendar":
        return (f'<calendar-query xmlns="{CALDAV}">\n <prop xmlns="DAV:">\n  <getetag/>\n  <calendar-data xmlns="{CALDAV}"/>\n'
                f' </prop>\n <filter>\n  <comp-filter name="VCALENDAR"/>\n </filter>\n</calendar-query>\n')
    return (f'<addressbook-query xmlns="{CARDDAV}">\n <prop xmlns="DAV:">\n  <getetag/>\n  <address-data xmlns="{CARDDAV}"/>\n'
            f' </prop>\n <filter/>\n</addressbook-query>\n')


def sync_collection(token, data=None):
    token_xml = f"<sync-token>{token}</sync-token>" if token else "<sync-token/>"
    data_xml = f'\n  <{data[1]} xmlns="{data[0]}"/>' if data else ""
    return (f'<sync-collection xmlns="DAV:">\n {token_xml}\n <sync-level>1</sync-level>\n <prop>\n  <getetag/>{data_xml}\n'
            f" </prop>\n</sync-collection>\n")


def principal_search(prop_xml, match, fetched):
    fetch = "".join(f"\n  {p}" for p in fetched)
    return (f'<principal-property-search xmlns="DAV:">\n <property-search>\n  <prop>\n   {prop_xml}\n  </prop>\n'
            f"  <match>{match}</match>\n </property-search>\n <prop>{fetch}\n </prop>\n</principal-property-search>\n")


def proppatch(set_props="", remove_props=""):
    body = '<propertyupdate xmlns="DAV:">'
    if set_props:
        body += f"\n <set>\n  <prop>\n   {set_props}\n  </prop>\n </set>"
    if remove_props:
        body += f"\n <remove>\n  <prop>\n   {remove_props}\n  </prop>\n </remove>"
    return body + "\n</propertyupdate>\n"


class Server:
    def __init__(self, name, state):
        self.name = name
        self.state = state
        url = urllib.parse.urlsplit(state["url"])
        self.host, self.port = url.hostname, url.port
        self.auth = None
        if state.get("user"):
            token = base64.b64encode(f"{state['user']}:{state['password']}".encode()).decode()
            self.auth = "Basic " + token

    def request(self, method, path, body=None, depth=None, content_type="application/xml; charset=utf-8"):
        connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
        headers = {"User-Agent": "Velmor corpus capture"}
        if self.auth:
            headers["Authorization"] = self.auth
        if depth is not None:
            headers["Depth"] = depth
        if body is not None:
            headers["Content-Type"] = content_type
        data = body.encode("utf-8") if isinstance(body, str) else body
        connection.request(method, path, body=data, headers=headers)
        response = connection.getresponse()
        payload = response.read()
        header_lines = "\n".join(f"{k}: {v}" for k, v in response.getheaders())
        connection.close()
        return response.status, payload, header_lines


def save(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


def capture(server):
    s = server.state
    n = server.name
    headers_seen = []

    def ask(target, what, method, path, body=None, depth=None, content_type="application/xml; charset=utf-8"):
        status, payload, header_lines = server.request(method, path, body, depth, content_type)
        print(f"{n}: {method} {path} -> {status} ({len(payload)} bytes) for {target}/{what}")
        if target and payload:
            save(target, f"{n}-{what}.xml", payload)
        headers_seen.append((what, header_lines))
        return status, payload

    for protocol in ("caldav", "carddav"):
        target = f"homesets-{protocol}"
        ask(target, "root", "PROPFIND", "/", HOME_SET_FIRST[protocol], "0")
        ask(target, "principal", "PROPFIND", s["principal"], HOME_SET_FIRST[protocol], "0")
        ask(target, "principal-home-set-only", "PROPFIND", s["principal"], HOME_SET_ONLY[protocol], "0")
        ask(target, "collection", "PROPFIND", s["calendar" if protocol == "caldav" else "addressbook"], HOME_SET_FIRST[protocol], "0")

    ask("collections-caldav", "calendar-home", "PROPFIND", s["calendarHome"], COLLECTIONS["caldav"], "1")
    ask("collections-caldav", "calendar", "PROPFIND", s["calendar"], COLLECTIONS["caldav"], "1")
    ask("collections-carddav", "addressbook-home", "PROPFIND", s["addressbookHome"], COLLECTIONS["carddav"], "1")
    ask("collections-carddav", "addressbook", "PROPFIND", s["addressbook"], COLLECTIONS["carddav"], "1")
    ask("collections-groupdav", "calendar-home", "PROPFIND", s["calendarHome"], COLLECTIONS["groupdav"], "1")
    ask("collections-groupdav", "addressbook-home", "PROPFIND", s["addressbookHome"], COLLECTIONS["groupdav"], "1")

    for component in ("VEVENT", "VTODO", "VJOURNAL"):
        ask("itemslist", f"list-{component.lower()}", "REPORT", s["calendar"], calendar_query(component), "1")
    ask("itemslist", "list-vevent-time-range", "REPORT", s["calendar"],
        calendar_query("VEVENT", s["timeRange"]["start"], s["timeRange"]["end"]), "1")
    ask("itemslist", "list-contacts", "PROPFIND", s["addressbook"], ITEM_LIST_PROPFIND, "1")
    ask("itemslist", "list-calendar-propfind", "PROPFIND", s["calendar"], ITEM_LIST_PROPFIND, "1")

    events = [item["path"] for item in s["seed"]["calendar"]][:3]
    cards = [item["path"] for item in s["seed"]["addressbook"]][:3]
    ask("multiget-caldav", "calendar-multiget", "REPORT", s["calendar"],
        multiget("calendar", events + [s["calendar"] + "missing.ics"]), "1")
    ask("multiget-carddav", "addressbook-multiget", "REPORT", s["addressbook"],
        multiget("addressbook", cards + [s["addressbook"] + "missing.vcf"]), "1")

    # The streamed answers: the query with the data, sync-collection from an
    # empty token (with and without the data), and from the token it gave.
    ask("multistatus-stream", "calendar-query-data", "REPORT", s["calendar"], data_query("calendar"), "1")
    ask("multistatus-stream", "addressbook-query-data", "REPORT", s["addressbook"], data_query("addressbook"), "1")
    _, answer = ask("multistatus-stream", "sync-collection-first", "REPORT", s["calendar"], sync_collection(""), "0")
    ask("multistatus-stream", "sync-collection-data", "REPORT", s["addressbook"], sync_collection("", (CARDDAV, "address-data")), "0")
    token = answer.split(b"sync-token>")[1].rsplit(b"</", 1)[0].decode() if b"sync-token>" in answer else ""
    ask("multistatus-stream", "sync-collection-unchanged", "REPORT", s["calendar"], sync_collection(token), "0")

    ask("proppatch", "set-displayname", "PROPPATCH", s["calendar"], proppatch('<displayname>Fuzzed name</displayname>'))
    ask("proppatch", "set-colour", "PROPPATCH", s["calendar"],
        proppatch('<calendar-color xmlns="http://apple.com/ns/ical/">#FF0000FF</calendar-color>'))
    ask("proppatch", "remove-colour", "PROPPATCH", s["calendar"],
        proppatch(remove_props='<calendar-color xmlns="http://apple.com/ns/ical/"/>'))
    ask("proppatch", "set-protected", "PROPPATCH", s["calendar"], proppatch('<getetag>"x"</getetag>'))
    ask("proppatch", "set-and-remove", "PROPPATCH", s["calendar"],
        proppatch('<displayname>Seeded calendar</displayname>', '<x-unknown xmlns="urn:x-velmor"/>'))

    ask("principalcollections", "root", "PROPFIND", "/", PRINCIPAL_COLLECTION_SET, "1")
    _, answer = ask("principalcollections", "principal", "PROPFIND", s["principal"], PRINCIPAL_COLLECTION_SET, "1")
    search_at = s["principal"]
    fetched = ["<displayname/>", f'<calendar-user-address-set xmlns="{CALDAV}"/>', f'<calendar-home-set xmlns="{CALDAV}"/>']
    ask("principalsearch", "by-display-name", "REPORT", search_at,
        principal_search("<displayname/>", "Interop", fetched), "1")
    ask("principalsearch", "by-address", "REPORT", search_at,
        principal_search(f'<calendar-user-address-set xmlns="{CALDAV}"/>', "mailto:", fetched), "1")
    ask("principalsearch", "no-match", "REPORT", search_at,
        principal_search("<displayname/>", "nobody at all", fetched), "1")

    # Header lines of answers the item jobs read ETag and Location from.
    item = s["seed"]["calendar"][0]
    ask(None, "get-item", "GET", item["path"])
    new_path = s["calendar"] + "fuzz%20seed.ics"
    ask(None, "put-new-item", "PUT", new_path, item["data"].replace("event-0000", "fuzz-seed"), None, "text/calendar; charset=utf-8")
    ask(None, "delete-item", "DELETE", new_path)
    ask(None, "get-collection-without-slash", "GET", s["calendar"].rstrip("/"))
    ask(None, "missing", "GET", s["calendar"] + "missing.ics")
    # The challenge of a request without credentials (the transport's own parser).
    if server.auth:
        connection = http.client.HTTPConnection(server.host, server.port, timeout=30)
        connection.request("PROPFIND", s["principal"], body=HOME_SET_FIRST["caldav"].encode(), headers={"Depth": "0"})
        challenge = connection.getresponse()
        challenge.read()
        for value in challenge.headers.get_all("WWW-Authenticate") or []:
            save("challenges", f"{n}-www-authenticate.txt", value)
        connection.close()

    kept = {"get-item", "put-new-item", "delete-item", "get-collection-without-slash", "missing", "calendar-multiget",
            "set-displayname"}
    for what, lines in headers_seen:
        if what in kept:
            save("httpheaders", f"{n}-{what}.txt", lines)

    # Streams of the values a caller persists.
    base = s["url"].rstrip("/")
    for index, entry in enumerate(s["seed"]["calendar"][:2] + s["seed"]["addressbook"][:2]):
        protocol = 0 if entry["contentType"] == "text/calendar" else 1
        url = base + entry["path"]
        if s.get("user"):
            url = url.replace("://", f"://{s['user']}:{s['password']}@", 1)
        save("davurl-stream", f"{n}-{index}.bin", dav_url_stream(url, protocol))
        save("davitem-stream", f"{n}-{index}.bin",
             dav_url_stream(url, protocol) + qstring(entry["contentType"]) + qbytearray(entry["data"].encode())
             + qstring('"etag-%d"' % index))


def qstring(text):
    data = text.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def qbytearray(data):
    return struct.pack(">I", len(data)) + data


def dav_url_stream(url, protocol):
    # DavUrl: the protocol as decimal text, then the QUrl (its encoded form as a QByteArray).
    return qstring(str(protocol)) + qbytearray(url.encode("ascii"))


# Answers of the test fixtures (tests/data), which hold what other servers
# send; their placeholders get a fixed origin.
FIXTURES = [
    ("collections/*.xml", ["collections-caldav", "collections-carddav", "collections-groupdav"]),
    ("principal/*.xml", ["homesets-caldav", "homesets-carddav"]),
    ("principalsearch/principal-collection-set*.xml", ["principalcollections"]),
    ("principalsearch/no-principal-collection-set.xml", ["principalcollections"]),
    ("principalsearch/search-*.xml", ["principalsearch"]),
    ("items/*-list-*.xml", ["itemslist"]),
    ("items/*-multiget-cal*.xml", ["multiget-caldav"]),
    ("items/*-multiget-contacts*.xml", ["multiget-carddav"]),
    ("items/*-multiget-*.xml", ["multistatus-stream"]),
]


def copy_fixtures():
    data = os.path.join(HERE, "..", "tests", "data")
    for pattern, targets in FIXTURES:
        for path in sorted(glob.glob(os.path.join(data, pattern))):
            with open(path, "rb") as f:
                body = f.read().replace(b"@ORIGIN@", b"http://127.0.0.1:8080").replace(b"@HOSTPORT@", b"127.0.0.1:8080")
            for target in targets:
                save(target, "fixture-" + os.path.basename(path), body)


def main():
    copy_fixtures()
    names = os.environ.get("VELMOR_INTEROP_SERVERS", "").split()
    if not names:
        sys.exit("run me through scripts/davservers.py run -- " + sys.argv[0])
    for name in names:
        with open(os.environ["VELMOR_INTEROP_" + name.upper()]) as f:
            capture(Server(name, json.load(f)))


if __name__ == "__main__":
    main()
