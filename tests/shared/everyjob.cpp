/*
 * Builds jobs and the canned server answers that fit them, so that one scenario can be run over
 * many kinds of job. all() supplies the rows, make() turns a kind into a job that is not yet
 * started, goodAnswer() replies to its requests, and resultCount() reads the finished job through
 * the class that make() chose for that kind. The functions share no changing state, just fixed
 * paths, property names and the "mine" item, so a change to one of these in make() has to be
 * carried over to the answers and the count.
 */
#include "everyjob.h"

#include "davcollectiondeletejob.h"
#include "davcollectionmodifyjob.h"
#include "davcollectionsfetchjob.h"
#include "davcollectionsmultifetchjob.h"
#include "davitemcreatejob.h"
#include "davitemdeletejob.h"
#include "davitemfetchjob.h"
#include "davitemmodifyjob.h"
#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "davprincipalhomesetsfetchjob.h"
#include "davprincipalsearchjob.h"
#include "etagcache.h"

using namespace Velmor;

namespace EveryJob
{

namespace
{
// Declares the prefixes d and c, which the fragments passed in rely on; a fragment with another
// prefix has to declare it itself.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
        + responses + "</d:multistatus>\n";
}

// Both arguments are inserted as they are, so they must already be well-formed, escaped XML.
QByteArray response(const QByteArray &href, const QByteArray &prop)
{
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + prop
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

} // namespace

// iCalendar lines end in CRLF. The UID is fixed, so objects with different summaries still
// describe the same event.
QByteArray ics(const QByteArray &summary)
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:fault@velmor.test\r\nSUMMARY:" + summary
        + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Chooses by method and by names found in the body, not by path, and the special cases must come
// before the general one of the same method. The text goes unescaped into XML and between ETag
// quotes, so it should hold no markup characters or quotes.
ScriptedHttpServer::Response goodAnswer(const ScriptedHttpServer::Request &request, const QByteArray &text)
{
    const QByteArray &method = request.method;
    const QByteArray &body = request.body;
    if (method == "PROPFIND" && body.contains("calendar-home-set")) {
        return ScriptedHttpServer::multistatus(multistatus(response("/principal/", "<c:calendar-home-set><d:href>/home/</d:href></c:calendar-home-set>")));
    }
    if (method == "PROPFIND" && body.contains("principal-collection-set")) {
        return ScriptedHttpServer::multistatus(
            multistatus(response("/principal/", "<d:principal-collection-set><d:href>/principals/</d:href></d:principal-collection-set>")));
    }
    // Reached by a PROPFIND that names neither set above: a listing with the home collection
    // itself, which is no calendar, and one calendar below it.
    if (method == "PROPFIND") {
        return ScriptedHttpServer::multistatus(multistatus(
            response("/home/", "<d:resourcetype><d:collection/></d:resourcetype>")
            + response("/home/cal/",
                       "<d:displayname>" + text
                           + "</d:displayname><d:resourcetype><d:collection/><c:calendar/></d:resourcetype>"
                             "<c:supported-calendar-component-set><c:comp name=\"VEVENT\"/></c:supported-calendar-component-set>")));
    }
    if (method == "REPORT" && body.contains("principal-property-search")) {
        return ScriptedHttpServer::multistatus(multistatus(response("/principals/alice/", "<d:displayname>" + text + "</d:displayname>")));
    }
    if (method == "REPORT" && body.contains("calendar-multiget")) {
        return ScriptedHttpServer::multistatus(
            multistatus(response("/cal/event.ics", "<d:getetag>\"" + text + "\"</d:getetag><c:calendar-data>" + ics(text) + "</c:calendar-data>")));
    }
    // A REPORT that is neither a search nor a multiget gets the ETag without calendar data. The
    // ETag is the one that multiget and GET give for the same text, so a listing and a later fetch
    // agree.
    if (method == "REPORT") {
        return ScriptedHttpServer::multistatus(multistatus(response("/cal/event.ics", "<d:getetag>\"" + text + "\"</d:getetag>")));
    }
    // The property is named without a value inside a 200 propstat, which is how a server confirms
    // a PROPPATCH.
    if (method == "PROPPATCH") {
        return ScriptedHttpServer::multistatus(multistatus(response("/cal/", "<d:displayname/>")));
    }
    if (method == "GET") {
        return ScriptedHttpServer::status(200, ics(text), "text/calendar; charset=utf-8").header("ETag", "\"" + text + "\"");
    }
    if (method == "PUT") {
        return ScriptedHttpServer::status(201).header("ETag", "\"" + text + "\"");
    }
    return ScriptedHttpServer::status(204); // DELETE
}


// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Nothing ties it to the enum: a new kind must be added here by hand as well as in make().
const QVector<Job> &all()
{
    static const QVector<Job> jobs = {
        {"item-fetch", Kind::ItemFetch},
        {"item-create", Kind::ItemCreate},
        {"item-modify", Kind::ItemModify},
        {"item-delete", Kind::ItemDelete},
        {"collection-modify", Kind::CollectionModify},
        {"collection-delete", Kind::CollectionDelete},
        {"collections-fetch", Kind::CollectionsFetch},
        {"collections-multi-fetch", Kind::CollectionsMultiFetch},
        {"items-list", Kind::ItemsList},
        {"items-fetch", Kind::ItemsFetch},
        {"principal-home-sets", Kind::PrincipalHomeSets},
        {"principal-search", Kind::PrincipalSearch},
    };
    return jobs;
}

ZelJob *make(Kind kind, const QUrl &origin)
{
    auto url = [&origin](const char *path) {
        QUrl u = origin;
        u.setPath(QString::fromLatin1(path));
        return u;
    };
    // The local copy says "mine" in data and ETag, unlike the default "Work" of goodAnswer(), so a
    // test can tell whether it was replaced. The inner quotes are part of the ETag.
    const DavItem event(DavUrl(url("/cal/event.ics"), CalDav), QStringLiteral("text/calendar"), ics("mine"), QStringLiteral("\"mine\""));
    switch (kind) {
    case Kind::ItemFetch:
        return new DavItemFetchJob(event);
    case Kind::ItemCreate:
        // A new item has its own path and an empty ETag, as there is no server version to refer to
        // yet.
        return new DavItemCreateJob(DavItem(DavUrl(url("/cal/new.ics"), CalDav), QStringLiteral("text/calendar"), ics("new"), QString()));
    case Kind::ItemModify:
        return new DavItemModifyJob(event);
    case Kind::ItemDelete:
        return new DavItemDeleteJob(event);
    case Kind::CollectionModify: {
        auto *job = new DavCollectionModifyJob(DavUrl(url("/cal/"), CalDav));
        job->setProperty(QStringLiteral("displayname"), QStringLiteral("Work"), QStringLiteral("DAV:"));
        return job;
    }
    case Kind::CollectionDelete:
        return new DavCollectionDeleteJob(DavUrl(url("/cal/"), CalDav));
    case Kind::CollectionsFetch:
        return new DavCollectionsFetchJob(DavUrl(url("/principal/"), CalDav));
    case Kind::CollectionsMultiFetch:
        return new DavCollectionsMultiFetchJob({DavUrl(url("/principal/"), CalDav)});
    case Kind::ItemsList:
        // Each listing job gets its own cache, so no ETags carry over from another job made here.
        return new DavItemsListJob(DavUrl(url("/cal/"), CalDav), std::make_shared<EtagCache>());
    case Kind::ItemsFetch:
        // toDisplayString() drops a password from the URL but keeps the user name: u:p@host
        // becomes u@host.
        return new DavItemsFetchJob(DavUrl(url("/cal/"), CalDav), {url("/cal/event.ics").toDisplayString()});
    case Kind::PrincipalHomeSets:
        return new DavPrincipalHomeSetsFetchJob(DavUrl(url("/principal/"), CalDav));
    case Kind::PrincipalSearch: {
        auto *job = new DavPrincipalSearchJob(DavUrl(url("/principal/"), CalDav), DavPrincipalSearchJob::DisplayName, QStringLiteral("Wo"));
        job->fetchProperty(QStringLiteral("displayname"));
        return job;
    }
    }
    return nullptr;
}

// The casts are unchecked, so the kind must be the one the job was made with.
int resultCount(Kind kind, ZelJob *job)
{
    switch (kind) {
    case Kind::ItemFetch:
        // The job starts out holding the "mine" data, so unchanged data counts as 0 results and
        // replaced data as 1. An answer whose text is itself "mine" would therefore count as 0.
        return static_cast<DavItemFetchJob *>(job)->item().data() == ics("mine") ? 0 : 1;
    case Kind::CollectionsFetch:
        return static_cast<DavCollectionsFetchJob *>(job)->collections().size();
    case Kind::CollectionsMultiFetch:
        return static_cast<DavCollectionsMultiFetchJob *>(job)->collections().size();
    case Kind::ItemsList:
        return static_cast<DavItemsListJob *>(job)->items().size();
    case Kind::ItemsFetch:
        return static_cast<DavItemsFetchJob *>(job)->items().size();
    case Kind::PrincipalHomeSets:
        return static_cast<DavPrincipalHomeSetsFetchJob *>(job)->homeSets().size();
    case Kind::PrincipalSearch:
        return static_cast<DavPrincipalSearchJob *>(job)->results().size();
    default:
        return -1;
    }
}

} // namespace EveryJob
