#!/usr/bin/python3
"""The reference peer of bench/peer_bench.py: a vdir sync with python3-caldav (Debian).

  peer_caldav.py URL USER PASSWORD DIR

Calendars through the library's own calls: a first sync by calendar-query
with the data (Calendar.events(), Calendar.todos()), later ones by the CTag,
then sync-collection from the stored token (Calendar.objects_by_sync_token())
and one calendar-multiget (Calendar.calendar_multiget()) of what changed. The
library has no CardDAV: the address book goes through its DAVClient with the
same requests (addressbook-query, sync-collection, addressbook-multiget).
One file per item, the state (CTag, token, ETags) in DIR/state.json.
"""

import json
import os
import sys
from urllib.parse import urlparse, unquote

import caldav
from lxml import etree

DAV = "DAV:"
C = "urn:ietf:params:xml:ns:caldav"
CR = "urn:ietf:params:xml:ns:carddav"
CS = "http://calendarserver.org/ns/"


def write(folder, href, data):
    name = unquote(urlparse(str(href)).path.rstrip("/").rsplit("/", 1)[-1]).replace("/", "_")
    with open(os.path.join(folder, name), "w", encoding="utf-8", newline="") as f:
        f.write(data)


def raw(response):
    body = response.raw
    return body if isinstance(body, bytes) else body.encode()


def ctag(client, url):
    body = '<d:propfind xmlns:d="DAV:" xmlns:cs="%s"><d:prop><cs:getctag/></d:prop></d:propfind>' % CS
    tree = etree.fromstring(raw(client.propfind(url, body, 0)))
    found = tree.find(".//{%s}getctag" % CS)
    return found.text if found is not None else ""


def report(client, url, body, depth):
    return etree.fromstring(raw(client.report(url, body, depth)))


def responses(tree):
    for response in tree.findall("{%s}response" % DAV):
        href = response.findtext("{%s}href" % DAV)
        etag = response.findtext(".//{%s}getetag" % DAV)
        status = response.findtext("{%s}status" % DAV) or ""
        yield href, etag, response, status


def sync_calendar(client, calendar, folder, state):
    os.makedirs(folder, exist_ok=True)
    url = str(calendar.url)
    current = ctag(client, url)
    if state.get("ctag") == current and current:
        return
    if "token" not in state:
        objects = calendar.events() + calendar.todos(include_completed=True)
        for obj in objects:
            write(folder, obj.url, obj.data)
        state["token"] = calendar.objects_by_sync_token().sync_token
    else:
        changes = calendar.objects_by_sync_token(sync_token=state["token"])
        urls = [obj.url for obj in changes]
        if urls:
            for obj in calendar.calendar_multiget(urls):
                write(folder, obj.url, obj.data)
        state["token"] = changes.sync_token
    state["ctag"] = current


def sync_addressbook(client, url, folder, state):
    os.makedirs(folder, exist_ok=True)
    current = ctag(client, url)
    if state.get("ctag") == current and current:
        return
    if "token" not in state:
        body = ('<c:addressbook-query xmlns:d="DAV:" xmlns:c="%s"><d:prop><d:getetag/><c:address-data/></d:prop>'
                '<c:filter/></c:addressbook-query>' % CR)
        for href, etag, response, _ in responses(report(client, url, body, 1)):
            data = response.findtext(".//{%s}address-data" % CR)
            if data:
                write(folder, href, data)
        body = ('<d:sync-collection xmlns:d="DAV:"><d:sync-token/><d:sync-level>1</d:sync-level>'
                '<d:prop><d:getetag/></d:prop></d:sync-collection>')
        state["token"] = report(client, url, body, 0).findtext("{%s}sync-token" % DAV)
    else:
        body = ('<d:sync-collection xmlns:d="DAV:"><d:sync-token>%s</d:sync-token><d:sync-level>1</d:sync-level>'
                '<d:prop><d:getetag/></d:prop></d:sync-collection>' % state["token"])
        tree = report(client, url, body, 0)
        hrefs = [href for href, _, _, status in responses(tree) if "404" not in status]
        if hrefs:
            body = ('<c:addressbook-multiget xmlns:d="DAV:" xmlns:c="%s"><d:prop><d:getetag/><c:address-data/></d:prop>%s'
                    '</c:addressbook-multiget>' % (CR, "".join("<d:href>%s</d:href>" % h for h in hrefs)))
            for href, _, response, _ in responses(report(client, url, body, 0)):
                data = response.findtext(".//{%s}address-data" % CR)
                if data:
                    write(folder, href, data)
        state["token"] = tree.findtext("{%s}sync-token" % DAV)
    state["ctag"] = current


def main():
    url, user, password, folder, calendar_path, addressbook_path = sys.argv[1:7]
    os.makedirs(folder, exist_ok=True)
    state_path = os.path.join(folder, "state.json")
    state = json.load(open(state_path)) if os.path.exists(state_path) else {}
    client = caldav.DAVClient(url=url, username=user, password=password)
    calendar = caldav.Calendar(client=client, url=url.rstrip("/") + calendar_path)
    sync_calendar(client, calendar, os.path.join(folder, "calendar"), state.setdefault("calendar", {}))
    sync_addressbook(client, url.rstrip("/") + addressbook_path, os.path.join(folder, "addressbook"), state.setdefault("addressbook", {}))
    with open(state_path, "w") as f:
        json.dump(state, f)


if __name__ == "__main__":
    main()
