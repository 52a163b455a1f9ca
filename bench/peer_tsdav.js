#!/usr/bin/env node
// A peer of bench/peer_bench.py: the same vdir sync as peer_caldav.py, with
// tsdav (npm, installed by scripts/bootstrap-bench).
//
//   node peer_tsdav.js URL USER PASSWORD DIR CALENDAR_PATH ADDRESSBOOK_PATH
//
// tsdav's own request functions, the requests of the reference: a first
// sync by calendar-query / addressbook-query with the data and a
// sync-collection from an empty token for the token, later ones by the CTag
// (isCollectionDirty()), then sync-collection from the stored token and one
// multiget of what changed. One file per item, the state in DIR/state.json.
// VELMOR_BENCH_NODE names the folder that holds node_modules/tsdav.
'use strict';

const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const tsdav = createRequire(path.join(process.env.VELMOR_BENCH_NODE || '.', 'node_modules', 'x.js'))('tsdav');

const KINDS = {
    calendar: { data: 'c:calendar-data', read: (props) => props.calendarData, query: tsdav.calendarQuery, multiget: tsdav.calendarMultiGet,
        filters: { 'c:comp-filter': { _attributes: { name: 'VCALENDAR' } } } },
    addressbook: { data: 'card:address-data', read: (props) => props.addressData, query: tsdav.addressBookQuery,
        multiget: tsdav.addressBookMultiGet, filters: {} },
};

function text(value) {
    if (value == null) {
        return '';
    }
    return typeof value === 'object' && '_cdata' in value ? String(value._cdata) : String(value);
}

function write(folder, href, data) {
    const name = decodeURIComponent(new URL(href, 'http://x/').pathname.replace(/\/$/, '').split('/').pop()).replace(/\//g, '_');
    fs.writeFileSync(path.join(folder, name), data);
}

async function syncOne(url, kind, folder, state, headers) {
    fs.mkdirSync(folder, { recursive: true });
    const k = KINDS[kind];
    const { isDirty, newCtag } = await tsdav.isCollectionDirty({ collection: { url, ctag: state.ctag }, headers });
    if (!isDirty && newCtag) {
        return;
    }
    const props = { 'd:getetag': {}, [k.data]: {} };
    if (state.token === undefined) {
        const answer = await k.query({ url, props, filters: k.filters, depth: '1', headers });
        for (const response of answer) {
            const data = response.props ? text(k.read(response.props)) : '';
            if (data) {
                write(folder, response.href, data);
            }
        }
        const sync = await tsdav.syncCollection({ url, props: { 'd:getetag': {} }, syncLevel: 1, syncToken: '', headers });
        state.token = text(sync[0] && sync[0].raw && sync[0].raw.multistatus && sync[0].raw.multistatus.syncToken);
    } else {
        const sync = await tsdav.syncCollection({ url, props: { 'd:getetag': {} }, syncLevel: 1, syncToken: state.token, headers });
        const hrefs = sync.filter((r) => r.href && r.status !== 404).map((r) => r.href);
        if (hrefs.length) {
            const answer = await k.multiget({ url, props, objectUrls: hrefs, depth: '1', headers });
            for (const response of answer) {
                const data = response.props ? text(k.read(response.props)) : '';
                if (data) {
                    write(folder, response.href, data);
                }
            }
        }
        state.token = text(sync[0] && sync[0].raw && sync[0].raw.multistatus && sync[0].raw.multistatus.syncToken);
    }
    state.ctag = newCtag;
}

async function main() {
    const [url, user, password, folder, calendarPath, addressbookPath] = process.argv.slice(2);
    fs.mkdirSync(folder, { recursive: true });
    const statePath = path.join(folder, 'state.json');
    const state = fs.existsSync(statePath) ? JSON.parse(fs.readFileSync(statePath, 'utf8')) : {};
    const headers = tsdav.getBasicAuthHeaders({ username: user, password });
    const base = url.replace(/\/$/, '');
    state.calendar = state.calendar || {};
    state.addressbook = state.addressbook || {};
    await syncOne(base + calendarPath, 'calendar', path.join(folder, 'calendar'), state.calendar, headers);
    await syncOne(base + addressbookPath, 'addressbook', path.join(folder, 'addressbook'), state.addressbook, headers);
    fs.writeFileSync(statePath, JSON.stringify(state));
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
