// The progress every job reports (ZelJob::Bytes and ZelJob::Items): the
// transport's request jobs for the body of the answer they end with, every
// library job for its requests' bytes and for what it lists, fetches or
// finds. Amounts only grow, stay within a known total, end at the total,
// and stop with the result or a kill; a job sends and reports the same
// whether anyone listens to its progress or not.

#include "davcollectionsyncjob.h"
#include "davitemsfetchjob.h"
#include "davitemsqueryjob.h"
#include "davservicediscoveryjob.h"
#include "davsynctokenfetchjob.h"
#include "everyjob.h"
#include "scriptedhttpserver.h"
#include "zelio.h"
#include "zeliostoredtransferjob.h"
#include "zeljob.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace Velmor;

// QTest keeps table columns as meta-type values, so addColumn and QFETCH need this declaration
// before requestBytes_data can put a whole response in a column.
Q_DECLARE_METATYPE(ScriptedHttpServer::Response)

namespace
{

// Wraps ready-made response elements in the root element. It binds the prefixes d and c, so the
// fragments passed in have to use exactly these two. Nothing is escaped or checked here.
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" + responses
        + "</d:multistatus>\n";
}

// Builds one successful entry of a multistatus. The last path segment serves both as the ETag and
// as the name given to EveryJob::ics, so /cal/a.ics gets the ETag "a.ics" in quotes. An href
// without a slash is used whole, since lastIndexOf then returns -1 and mid starts at 0.
QByteArray item(const QByteArray &href, bool withData)
{
    const QByteArray name = href.mid(href.lastIndexOf('/') + 1);
    return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop><d:getetag>\"" + name + "\"</d:getetag>"
        + (withData ? "<c:calendar-data>" + EveryJob::ics(name) + "</c:calendar-data>" : QByteArray())
        + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
}

/** The hrefs a multiget asks for, in order. */
QList<QByteArray> askedHrefs(const QByteArray &body)
{
    QList<QByteArray> hrefs;
    // The optional group accepts any namespace prefix or none, because the prefix is the client's
    // choice. Closing tags do not match, as a slash follows their angle bracket. From
    // <D:href>/cal/a.ics</D:href> the capture is /cal/a.ics; XML entities in it stay undecoded.
    static const QRegularExpression href(QStringLiteral("<(?:\\w+:)?href[^>]*>([^<]*)<"));
    auto it = href.globalMatch(QString::fromUtf8(body));
    while (it.hasNext()) {
        hrefs.append(it.next().captured(1).toUtf8());
    }
    return hrefs;
}

/**
 * EveryJob's well-behaved server, with three items in a listing and a
 * query, a multiget answered for every href it asks for (but
 * /cal/missing.ics), a sync-collection answer of two changed members and
 * one removed, and the principal for a service discovery.
 */
ScriptedHttpServer::Response answer(const ScriptedHttpServer::Request &request)
{
    const QByteArray &body = request.body;
    // The value of the sync token in the request is not looked at: every sync-collection report
    // gets the same changes. The removed member carries a bare 404 status instead of a propstat,
    // and it counts as an item too, which is why everyJob expects three.
    if (request.method == "REPORT" && body.contains("sync-collection")) {
        return ScriptedHttpServer::multistatus(multistatus(item("/cal/a.ics", false) + item("/cal/b.ics", false)
                                                           + "<d:response><d:href>/cal/gone.ics</d:href><d:status>HTTP/1.1 404 Not Found</d:status></d:response>"
                                                             "<d:sync-token>http://velmor.test/sync/2</d:sync-token>"));
    }
    if (request.method == "REPORT" && body.contains("calendar-multiget")) {
        QByteArray responses;
        for (const QByteArray &href : askedHrefs(body)) {
            // The missing item is left out of the answer altogether, not reported with a 404
            // entry. multigetPartlyAnswered depends on this to make the job end short of its
            // total.
            if (!href.endsWith("missing.ics")) {
                responses += item(href, true);
            }
        }
        return ScriptedHttpServer::multistatus(multistatus(responses));
    }
    if (request.method == "REPORT" && body.contains("calendar-query")) {
        // Calendar data is sent back just when the query names it, so a listing and a full query
        // get the same three hrefs with bodies of different size.
        const bool withData = body.contains("calendar-data");
        return ScriptedHttpServer::multistatus(multistatus(item("/cal/a.ics", withData) + item("/cal/b.ics", withData) + item("/cal/c.ics", withData)));
    }
    // A request for the principal that also asks for the home set falls through to
    // EveryJob::goodAnswer; the answer here names a principal but no home set.
    if (request.method == "PROPFIND" && body.contains("current-user-principal") && !body.contains("calendar-home-set")) {
        return ScriptedHttpServer::multistatus(multistatus("<d:response><d:href>/principal/</d:href><d:propstat><d:prop><d:current-user-principal>"
                                                           "<d:href>/principal/</d:href></d:current-user-principal></d:prop>"
                                                           "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"));
    }
    return EveryJob::goodAnswer(request);
}

/** Every amount and percent a job reports, in order, and whether any came after its result. */
struct Recorder {
    // One signal as it was received. Percent events have no unit of their own and carry Bytes as a
    // filler, so code that reads the list has to look at the kind before it trusts the unit.
    struct Event {
        enum Kind { Processed, Total, Percent } kind;
        ZelJob::Unit unit;
        qulonglong amount;
        /** The unit's total when the event came. */
        qulonglong total;
    };
    QVector<Event> events;
    // Set by the result handler in watch(). Signals emitted before the result, even in the same
    // call, are therefore not counted as late.
    bool finished = false;
    int afterResult = 0;
    int results = 0;

    // Call this before the job can emit anything, or the first events are lost. The job is the
    // context of the connections, so they end with it, but the handlers write into this recorder,
    // which has to outlive the job's signals.
    void watch(ZelJob *job)
    {
        QObject::connect(job, &ZelJob::processedAmountChanged, job, [this](ZelJob *source, ZelJob::Unit unit, qulonglong amount) {
            // The total is read while the signal is being delivered, because it may change later:
            // a chunked answer shows 0 here until its end, and that is what requestBytes checks.
            events.append({Event::Processed, unit, amount, source->totalAmount(unit)});
            // Adding the flag counts one for each signal that comes once the result is out, and
            // nothing before.
            afterResult += finished;
        });
        QObject::connect(job, &ZelJob::totalAmountChanged, job, [this](ZelJob *, ZelJob::Unit unit, qulonglong amount) {
            events.append({Event::Total, unit, amount, amount});
            afterResult += finished;
        });
        QObject::connect(job, &ZelJob::percentChanged, job, [this](ZelJob *, unsigned long percent) {
            events.append({Event::Percent, ZelJob::Bytes, percent, 100});
            afterResult += finished;
        });
        QObject::connect(job, &ZelJob::result, job, [this]() {
            finished = true;
            ++results;
        });
    }

    QVector<qulonglong> processed(ZelJob::Unit unit) const
    {
        QVector<qulonglong> amounts;
        for (const Event &event : events) {
            if (event.kind == Event::Processed && event.unit == unit) {
                amounts.append(event.amount);
            }
        }
        return amounts;
    }

    /** What is wrong with the amounts of @p unit: empty when they only grow and stay within a known total. */
    QString problems(ZelJob::Unit unit) const
    {
        // Starting from 0 makes a first report of 0 a problem as well: a job with nothing to count
        // is expected to stay silent.
        qulonglong last = 0;
        for (const Event &event : events) {
            // This comes before the unit filter, so percents are checked whichever unit is asked
            // for.
            if (event.kind == Event::Percent && event.amount > 100) {
                return QStringLiteral("percent %1").arg(event.amount);
            }
            if (event.kind != Event::Processed || event.unit != unit) {
                continue;
            }
            // An amount that repeats is as wrong as one that shrinks: 512 followed by 512 yields
            // "processed 512 after 512".
            if (event.amount <= last) {
                return QStringLiteral("processed %1 after %2").arg(event.amount).arg(last);
            }
            // A total of 0 stands for one not known yet, so there is no upper bound to hold the
            // amount against.
            if (event.total > 0 && event.amount > event.total) {
                return QStringLiteral("processed %1 of a total of %2").arg(event.amount).arg(event.total);
            }
            last = event.amount;
        }
        return QString();
    }
};

/** One job for the table: every job of EveryJob, and the ones it lacks. */
struct Subject {
    QString name;
    // Creates a job without starting it, so that runJob can connect to its signals first. Each
    // call gives a new job, which lets everyJob run the same subject twice.
    std::function<ZelJob *(const QUrl &origin)> make;
};

// Takes the URL by value and swaps its path, keeping the scheme, host and port of the server the
// run listens on.
QUrl at(QUrl url, const char *path)
{
    url.setPath(QString::fromLatin1(path));
    return url;
}

QVector<Subject> subjects()
{
    QVector<Subject> all;
    for (const EveryJob::Job &job : EveryJob::all()) {
        // The kind is copied because the lambda is called long after the loop and the list it
        // walks are gone.
        const EveryJob::Kind kind = job.kind;
        all.append({QLatin1String(job.name), [kind](const QUrl &origin) {
                        return EveryJob::make(kind, origin);
                    }});
    }
    all.append({QStringLiteral("items-query"), [](const QUrl &origin) -> ZelJob * {
                    return new DavItemsQueryJob(DavUrl(at(origin, "/cal/"), CalDav));
                }});
    all.append({QStringLiteral("collection-sync"), [](const QUrl &origin) -> ZelJob * {
                    return new DavCollectionSyncJob(DavUrl(at(origin, "/cal/"), CalDav), QStringLiteral("http://velmor.test/sync/1"));
                }});
    all.append({QStringLiteral("sync-token-fetch"), [](const QUrl &origin) -> ZelJob * {
                    return new DavSyncTokenFetchJob(DavUrl(at(origin, "/cal/"), CalDav));
                }});
    // Three hrefs in one job, unlike the single item of items-fetch, so that the total known at
    // the start differs from 1.
    all.append({QStringLiteral("items-fetch-three"), [](const QUrl &origin) -> ZelJob * {
                    return new DavItemsFetchJob(DavUrl(at(origin, "/cal/"), CalDav),
                                                {at(origin, "/cal/a.ics").toDisplayString(), at(origin, "/cal/b.ics").toDisplayString(),
                                                 at(origin, "/cal/c.ics").toDisplayString()});
                }});
    all.append({QStringLiteral("service-discovery"), [](const QUrl &origin) -> ZelJob * {
                    return new DavServiceDiscoveryJob(at(origin, "/principal/").toString(), CalDav);
                }});
    return all;
}

/** A run of one job against its own server. */
struct Run {
    // Stays -1 if the server cannot listen or no result comes within ten seconds, so the caller's
    // comparison with 0 fails in both cases.
    int error = -1;
    QVector<ScriptedHttpServer::Request> requests;
    /** The bodies of the 2xx answers the server sent, in bytes. */
    qulonglong successBodyBytes = 0;
    // Indexed by ZelJob::Unit, as is the total below, which relies on Bytes and Items having the
    // values 0 and 1.
    qulonglong processed[2] = {};
    qulonglong total[2] = {};
    unsigned long percent = 0;
};

// Runs one job to its end against a fresh server and returns copies of what is needed, since the
// server is gone on return. A null recorder means no progress signal is connected, which is the
// quiet run everyJob compares with. With chunked set, the answers go out in chunks instead of with
// a length.
Run runJob(const Subject &subject, Recorder *recorder, bool chunked)
{
    Run run;
    ScriptedHttpServer server;
    if (!server.listen()) {
        return run;
    }
    server.setHandler([&run, chunked](const ScriptedHttpServer::Request &request) {
        ScriptedHttpServer::Response response = answer(request);
        response.chunked = chunked;
        // Redirections and errors are left out, to match the rule that the jobs count the bodies
        // of successful answers alone. Bodies of several requests add up, so a job that sends
        // three requests has to report the sum of the three.
        if (response.status >= 200 && response.status < 300) {
            run.successBodyBytes += response.body.size();
        }
        return response;
    });
    ZelJob *job = subject.make(server.url());
    if (recorder) {
        recorder->watch(job);
    }
    // The final amounts are copied inside the result handler, so nothing read later depends on the
    // job still existing.
    QObject::connect(job, &ZelJob::result, job, [&run](ZelJob *finished) {
        run.error = finished->error();
        for (const ZelJob::Unit unit : {ZelJob::Bytes, ZelJob::Items}) {
            run.processed[unit] = finished->processedAmount(unit);
            run.total[unit] = finished->totalAmount(unit);
        }
        run.percent = finished->percent();
    });
    QSignalSpy spy(job, &ZelJob::result);
    job->start();
    // A job may already finish inside start(). wait() returns true for a new signal alone, so
    // without the first check such a run would sit out the whole timeout and be taken for a
    // failure.
    if (spy.isEmpty() && !spy.wait(10000)) {
        return run;
    }
    // Anything reported late would come now.
    QTest::qWait(20);
    // Taken after the extra wait, so a request sent late would show up in the comparison too.
    run.requests = server.requests();
    return run;
}

} // namespace

// The tests go from the single transport request, through every library job in one table, to
// special cases with fixed numbers, and end with a job killed in mid-answer. Each starts its own
// server on the stack, so no state is shared between tests or rows.
class tst_JobProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void requestBytes_data()
    {
        QTest::addColumn<ScriptedHttpServer::Response>("response");
        // Whether the first bytes come with the total known.
        QTest::addColumn<bool>("totalFirst");

        // Three mebibytes, 3145728 bytes, are meant to arrive in several pieces; requestBytes
        // wants at least two steps for every body that is not empty.
        const QByteArray body = QByteArray(3 * 1024 * 1024, 'x');
        QTest::newRow("content-length") << ScriptedHttpServer::status(200, body, "application/octet-stream") << true;
        ScriptedHttpServer::Response chunked = ScriptedHttpServer::status(200, body, "application/octet-stream");
        chunked.chunked = true;
        QTest::newRow("chunked") << chunked << false;
        ScriptedHttpServer::Response streamed;
        streamed.streamedBodySize = 2 * 1024 * 1024;
        // The body is streamed by its size instead of being held in the response, so its length of
        // 2097152 is announced by an explicit header.
        streamed.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray::number(streamed.streamedBodySize)));
        QTest::newRow("streamed-content-length") << streamed << true;
        // The second column has no effect here: with a size of 0 the test checks that no amount
        // was reported, and does not look for a first one.
        QTest::newRow("empty") << ScriptedHttpServer::status(200, QByteArray(), "application/octet-stream") << false;
    }

    void requestBytes()
    {
        QFETCH(ScriptedHttpServer::Response, response);
        QFETCH(bool, totalFirst);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("GET", QStringLiteral("/cal/a.ics"), response);
        // The job is not started by hand and runs once the event loop does. The recorder and the
        // handlers therefore have to be connected before the first wait.
        ZelIO::StoredTransferJob *job = ZelIO::storedGet(server.url(QStringLiteral("/cal/a.ics")), ZelIO::Reload, ZelIO::HideProgressInfo);
        Recorder recorder;
        recorder.watch(job);
        QCOMPARE(job->progressUnit(), ZelJob::Bytes);
        qulonglong size = 0;
        qulonglong processed = 0;
        qulonglong total = 0;
        unsigned long percent = 0;
        // The amounts are read at the moment of the result, where they have to be final already. A
        // job that corrected them afterwards would fail the comparisons below.
        connect(job, &ZelJob::result, this, [&](ZelJob *) {
            size = job->data().size();
            processed = job->processedAmount(ZelJob::Bytes);
            total = job->totalAmount(ZelJob::Bytes);
            percent = job->percent();
        });
        QSignalSpy spy(job, &ZelJob::result);
        QVERIFY(spy.wait(10000));
        QCOMPARE(job->error(), 0);
        QTest::qWait(20);

        QCOMPARE(recorder.afterResult, 0);
        QVERIFY2(recorder.problems(ZelJob::Bytes).isEmpty(), qPrintable(recorder.problems(ZelJob::Bytes)));
        QCOMPARE(processed, size);
        // Holds for the chunked row too: its total is unknown at first but has to be set by the
        // time of the result. For the empty row both sides are 0, and the percent still has to be
        // 100.
        QCOMPARE(total, size);
        QCOMPARE(percent, 100ul);
        const QVector<qulonglong> steps = recorder.processed(ZelJob::Bytes);
        if (size > 0) {
            // A large answer is counted as it arrives, not at its end.
            QVERIFY2(steps.size() >= 2, qPrintable(QString::number(steps.size())));
            QCOMPARE(steps.constLast(), size);
            // The search finds an event, because the check on the number of steps has returned
            // from the test otherwise.
            const Recorder::Event first = *std::find_if(recorder.events.cbegin(), recorder.events.cend(), [](const Recorder::Event &event) {
                return event.kind == Recorder::Event::Processed;
            });
            // With a Content-Length the first step already knows the full size; in the chunked row
            // it has to report 0, meaning unknown.
            QCOMPARE(first.total, totalFirst ? size : 0);
        } else {
            QVERIFY(steps.isEmpty());
        }
    }

    void requestKilledAtItsLastAmounts()
    {
        // A chunked answer's total comes with the end: a job killed there
        // emits no result after all.
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedHttpServer::Response chunked = ScriptedHttpServer::status(200, QByteArray(1024, 'x'), "application/octet-stream");
        chunked.chunked = true;
        server.expect("GET", QStringLiteral("/cal/a.ics"), chunked);
        // QPointer turns null when the job is deleted, so the test can wait for the end of a job
        // that will send no result.
        QPointer<ZelJob> job = ZelIO::storedGet(server.url(QStringLiteral("/cal/a.ics")), ZelIO::Reload, ZelIO::HideProgressInfo);
        bool killed = false;
        connect(job.data(), &ZelJob::totalAmountChanged, this, [&](ZelJob *source) {
            killed = true;
            // A failing QVERIFY returns from the lambda and not from the test, but the failure is
            // still recorded.
            QVERIFY(source->kill(ZelJob::Quietly));
        });
        QSignalSpy spy(job.data(), &ZelJob::result);
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 10000);
        // Tells a kill from a job that ended and went away by itself: without this, a total that
        // was never reported could pass unnoticed.
        QVERIFY(killed);
        QCOMPARE(spy.size(), 0);
    }

    void requestBytesOfTheAnswerOnly_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("redirected") << QStringLiteral("redirect");
        QTest::newRow("challenged") << QStringLiteral("challenge");
        QTest::newRow("failed") << QStringLiteral("error");
    }

    void requestBytesOfTheAnswerOnly()
    {
        // A redirection followed and a challenge answered are not the
        // answer, an error status is none that succeeded: none of their
        // bodies count, and the count never starts over.
        QFETCH(QString, kind);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // 65536 bytes stand out clearly against the small item, so a body counted by mistake shows
        // in the amounts.
        const QByteArray big(64 * 1024, 'r');
        const QByteArray item = EveryJob::ics("answer");
        QUrl url = server.url(QStringLiteral("/cal/a.ics"));
        if (kind == QLatin1String("redirect")) {
            server.expect("GET", QStringLiteral("/cal/a.ics"), ScriptedHttpServer::status(301, big, "text/html").header("Location", "/cal/b.ics"));
            server.expect("GET", QStringLiteral("/cal/b.ics"), ScriptedHttpServer::status(200, item, "text/calendar"));
        } else if (kind == QLatin1String("challenge")) {
            // The first request is to be met with a challenge, and the credentials in the URL let
            // the job answer it with a second request.
            server.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("secret"));
            server.expect("GET", QStringLiteral("/cal/a.ics"), ScriptedHttpServer::status(200, item, "text/calendar"));
            url.setUserName(QStringLiteral("alice"));
            url.setPassword(QStringLiteral("secret"));
        } else {
            server.expect("GET", QStringLiteral("/cal/a.ics"), ScriptedHttpServer::status(404, big, "text/html"));
        }
        ZelIO::StoredTransferJob *job = ZelIO::storedGet(url, ZelIO::Reload, ZelIO::HideProgressInfo);
        Recorder recorder;
        recorder.watch(job);
        QSignalSpy spy(job, &ZelJob::result);
        QVERIFY(spy.wait(10000));
        QVERIFY2(recorder.problems(ZelJob::Bytes).isEmpty(), qPrintable(recorder.problems(ZelJob::Bytes)));
        if (kind == QLatin1String("error")) {
            QVERIFY(job->error() != 0);
            // Stricter than a processed amount of 0: a failed request may not announce a total or
            // a percent either.
            QVERIFY(recorder.events.isEmpty());
            QCOMPARE(job->processedAmount(ZelJob::Bytes), 0ull);
            QCOMPARE(job->percent(), 0ul);
        } else {
            QCOMPARE(job->error(), 0);
            // Either the redirected request and its target, or the challenged request and its
            // repetition. One request would mean that the case was not exercised.
            QCOMPARE(server.requests().size(), 2);
            // Exactly one step of the item's size. Had the 301 body been counted, 65536 would come
            // first.
            QCOMPARE(recorder.processed(ZelJob::Bytes), QVector<qulonglong>{qulonglong(item.size())});
            QCOMPARE(job->totalAmount(ZelJob::Bytes), qulonglong(item.size()));
        }
    }

    void everyJob_data()
    {
        // An index into subjects(), which everyJob builds again for each row. The list has to come
        // out in the same order both times, or names and expectations would belong to different
        // jobs.
        QTest::addColumn<int>("subject");
        QTest::addColumn<bool>("chunked");
        // The items the job reports in the end, and whether it knows how
        // many before the first answer (what it asks for).
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("itemsKnownAtStart");

        const QVector<Subject> all = subjects();
        // What each counts against the server of answer(): one item
        // fetched, three listed, one home set listed (discovery), one
        // home set found, one principal collection searched, three items
        // received, three members reported, three hrefs answered of three.
        const QHash<QString, QPair<int, bool>> expected = {
            {QStringLiteral("item-fetch"), {1, true}},
            {QStringLiteral("collections-fetch"), {1, false}},
            {QStringLiteral("collections-multi-fetch"), {1, false}},
            {QStringLiteral("items-list"), {3, false}},
            {QStringLiteral("items-fetch"), {1, true}},
            {QStringLiteral("principal-home-sets"), {1, false}},
            {QStringLiteral("principal-search"), {1, false}},
            {QStringLiteral("items-query"), {3, false}},
            {QStringLiteral("collection-sync"), {3, false}},
            {QStringLiteral("items-fetch-three"), {3, true}},
        };
        for (int subject = 0; subject < all.size(); ++subject) {
            const QString name = all.at(subject).name;
            // A subject that is not in the table, such as service-discovery, is expected to report
            // no items at all. A new job that does count items needs an entry above, or its rows
            // fail.
            const QPair<int, bool> items = expected.value(name, qMakePair(0, false));
            QTest::newRow(qPrintable(name + QStringLiteral("/content-length"))) << subject << false << items.first << items.second;
            QTest::newRow(qPrintable(name + QStringLiteral("/chunked"))) << subject << true << items.first << items.second;
        }
    }

    void everyJob()
    {
        QFETCH(int, subject);
        QFETCH(bool, chunked);
        QFETCH(int, items);
        QFETCH(bool, itemsKnownAtStart);

        const Subject job = subjects().at(subject);
        Recorder recorder;
        const Run run = runJob(job, &recorder, chunked);
        QCOMPARE(run.error, 0);
        QCOMPARE(recorder.results, 1);
        QCOMPARE(recorder.afterResult, 0);
        for (const ZelJob::Unit unit : {ZelJob::Bytes, ZelJob::Items}) {
            QVERIFY2(recorder.problems(unit).isEmpty(), qPrintable(recorder.problems(unit)));
            // Done: every amount at its total.
            QCOMPARE(run.processed[unit], run.total[unit]);
        }
        // The bytes are those of the answers the job got, all of them.
        QCOMPARE(run.processed[ZelJob::Bytes], run.successBodyBytes);
        // The branch is needed because constLast may not be called on an empty list. A job whose
        // answers had no body has to have sent no byte signal.
        if (run.successBodyBytes > 0) {
            QCOMPARE(recorder.processed(ZelJob::Bytes).constLast(), run.successBodyBytes);
        } else {
            QVERIFY(recorder.processed(ZelJob::Bytes).isEmpty());
        }
        QCOMPARE(run.processed[ZelJob::Items], qulonglong(items));
        if (items > 0) {
            QCOMPARE(recorder.processed(ZelJob::Items).constLast(), qulonglong(items));
        } else {
            QVERIFY(recorder.processed(ZelJob::Items).isEmpty());
        }
        // Required even of a job that moved no bytes and counted no items, as completion alone has
        // to bring the percent to its end.
        QCOMPARE(run.percent, 100ul);
        // What it asks for is its total from the start; what it lists, at the end.
        const auto firstItemsTotal = std::find_if(recorder.events.cbegin(), recorder.events.cend(), [](const Recorder::Event &event) {
            return event.unit == ZelJob::Items && event.kind != Recorder::Event::Percent;
        });
        if (itemsKnownAtStart) {
            QVERIFY(firstItemsTotal != recorder.events.cend());
            // The total has to precede the first processed item. For items-fetch-three the first
            // item event is a total of 3; a processed 1 in that place would leave a listener
            // without a total.
            QCOMPARE(int(firstItemsTotal->kind), int(Recorder::Event::Total));
            QCOMPARE(firstItemsTotal->amount, qulonglong(items));
        }

        // Nobody listening: the same requests (those in flight together in
        // any order), the same result.
        const Run quiet = runJob(job, nullptr, chunked);
        QCOMPARE(quiet.error, run.error);
        // Reduces a run to the method, target and body of its requests. Headers are left out of
        // the comparison, and sorting removes the order in which parallel requests happened to
        // arrive.
        auto sent = [](const Run &of) {
            QStringList requests;
            for (const ScriptedHttpServer::Request &request : of.requests) {
                requests.append(QString::fromUtf8(request.method + ' ' + request.target + '\n' + request.body));
            }
            requests.sort();
            return requests;
        };
        QCOMPARE(sent(quiet), sent(run));
        for (const ZelJob::Unit unit : {ZelJob::Bytes, ZelJob::Items}) {
            // The amounts have to be kept up even when no progress signal is connected, so a job
            // may not skip its counting for want of a listener.
            QCOMPARE(quiet.processed[unit], run.processed[unit]);
            QCOMPARE(quiet.total[unit], run.total[unit]);
        }
    }

    void multigetPartlyAnswered()
    {
        // An href the server leaves out is not answered: the job knows it
        // asked for three, and ends short of them.
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler(answer);
        auto *job = new DavItemsFetchJob(DavUrl(server.url(QStringLiteral("/cal/")), CalDav),
                                         {server.url(QStringLiteral("/cal/a.ics")).toDisplayString(), server.url(QStringLiteral("/cal/missing.ics")).toDisplayString(),
                                          server.url(QStringLiteral("/cal/b.ics")).toDisplayString()});
        Recorder recorder;
        recorder.watch(job);
        job->start();
        // Read straight after start(), before the event loop has run, so the total has to be set
        // from the hrefs alone and not from the answer.
        QCOMPARE(job->totalAmount(ZelJob::Items), 3ull);
        QCOMPARE(job->processedAmount(ZelJob::Items), 0ull);
        qulonglong processed = 0;
        qulonglong total = 0;
        unsigned long percent = 0;
        connect(job, &ZelJob::result, this, [&](ZelJob *) {
            processed = job->processedAmount(ZelJob::Items);
            total = job->totalAmount(ZelJob::Items);
            percent = job->percent();
        });
        QSignalSpy spy(job, &ZelJob::result);
        QVERIFY(spy.wait(10000));
        QCOMPARE(job->error(), 0);
        QCOMPARE(processed, 2ull);
        QCOMPARE(total, 3ull);
        // Two of three items is 66.67 percent, cut down to 66. The percent follows the items here
        // and is not pushed to 100 by the result, although the job ends without an error.
        QCOMPARE(percent, 66ul);
        QVERIFY2(recorder.problems(ZelJob::Items).isEmpty(), qPrintable(recorder.problems(ZelJob::Items)));
    }

    void discoveryTotalGrows()
    {
        // Two home sets: the listings to do are known once the principal
        // has named them, and done one by one.
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // Replaces just the answer that names the home sets; the listings of /home/ and /shared/
        // and the other requests get the usual answers.
        server.setHandler([](const ScriptedHttpServer::Request &request) {
            if (request.method == "PROPFIND" && request.body.contains("calendar-home-set")) {
                return ScriptedHttpServer::multistatus(
                    multistatus("<d:response><d:href>/principal/</d:href><d:propstat><d:prop><c:calendar-home-set><d:href>/home/</d:href>"
                                "<d:href>/shared/</d:href></c:calendar-home-set></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"));
            }
            return EveryJob::goodAnswer(request);
        });
        ZelJob *job = EveryJob::make(EveryJob::Kind::CollectionsFetch, server.url());
        Recorder recorder;
        recorder.watch(job);
        QSignalSpy spy(job, &ZelJob::result);
        job->start();
        QVERIFY(spy.wait(10000));
        QCOMPARE(job->error(), 0);
        // One step for each home set listed, not a single jump to 2 at the end.
        QCOMPARE(recorder.processed(ZelJob::Items), (QVector<qulonglong>{1, 2}));
        QVector<qulonglong> totals;
        QVector<unsigned long> percents;
        for (const Recorder::Event &event : qAsConst(recorder.events)) {
            if (event.kind == Recorder::Event::Total && event.unit == ZelJob::Items) {
                totals.append(event.amount);
            } else if (event.kind == Recorder::Event::Percent) {
                percents.append(event.amount);
            }
        }
        // The total is announced once, as 2. A job that raised it home by home would leave 1 and 2
        // here.
        QCOMPARE(totals, QVector<qulonglong>{2});
        // One listing of two gives 50 and the second gives 100. No percent is expected before
        // that, when the principal is found but nothing is listed.
        QCOMPARE(percents, (QVector<unsigned long>{50, 100}));
    }

    void killedJobReportsNothingMore_data()
    {
        // Picks the job under test: true is the items query, which also signals its items one by
        // one, false the fetch of a single item.
        QTest::addColumn<bool>("streamed");
        // Killed when the answer's length is known, before any of its body.
        QTest::addColumn<bool>("atTotal");
        QTest::newRow("item-fetch") << false << false;
        QTest::newRow("item-fetch/at-total") << false << true;
        QTest::newRow("items-query") << true << false;
    }

    void killedJobReportsNothingMore()
    {
        // Killed from its own progress signal, in the middle of an answer:
        // nothing more comes, neither amounts nor items nor a result.
        QFETCH(bool, streamed);
        QFETCH(bool, atTotal);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        // 4000 entries with data make an answer far too long for the first report of bytes to
        // cover, so the kill falls in the middle with plenty left to parse.
        QByteArray many;
        for (int i = 0; i < 4000; ++i) {
            many += item("/cal/e" + QByteArray::number(i) + ".ics", true);
        }
        server.setHandler([&many](const ScriptedHttpServer::Request &request) {
            if (request.method == "REPORT") {
                return ScriptedHttpServer::multistatus(multistatus(many));
            }
            // 4194304 bytes, again so that much of the body is still to come when the job is
            // killed.
            return ScriptedHttpServer::status(200, QByteArray(4 * 1024 * 1024, 'x'), "text/calendar");
        });
        // The cast gives both branches the type ZelJob *, which the conditional operator needs.
        QPointer<ZelJob> job = streamed ? static_cast<ZelJob *>(new DavItemsQueryJob(DavUrl(server.url(QStringLiteral("/cal/")), CalDav)))
                                        : EveryJob::make(EveryJob::Kind::ItemFetch, server.url());
        int itemsAfterKill = 0;
        int bytesAfterKill = 0;
        bool killed = false;
        connect(job.data(), &ZelJob::processedAmountChanged, this, [&](ZelJob *source, ZelJob::Unit unit) {
            // Once the job is killed, by this handler or by the one for the total, a further byte
            // report is counted as a failure. In the at-total row even the first one is, as the
            // kill comes before the body.
            if (killed) {
                bytesAfterKill += unit == ZelJob::Bytes;
                return;
            }
            if (unit == ZelJob::Bytes) {
                killed = true;
                QVERIFY(source->kill(ZelJob::Quietly));
            }
        });
        if (streamed) {
            // The cast back is valid because the same flag chose the type of the job above.
            connect(static_cast<DavItemsQueryJob *>(job.data()), &DavItemsQueryJob::itemReceived, this, [&]() {
                itemsAfterKill += killed;
            });
        }
        connect(job.data(), &ZelJob::totalAmountChanged, this, [&](ZelJob *source, ZelJob::Unit unit) {
            // The handler is connected in every row but acts in the at-total row alone; in the
            // others the kill is left to the first bytes.
            if (atTotal && !killed && unit == ZelJob::Bytes) {
                killed = true;
                QVERIFY(source->kill(ZelJob::Quietly));
            }
        });
        QSignalSpy spy(job.data(), &ZelJob::result);
        job->start();
        // The kill is awaited first and the deletion second, so a job that vanished without being
        // killed fails here instead of passing as quiet. The short wait that follows gives
        // leftover events a chance to reach the counters.
        QTRY_VERIFY_WITH_TIMEOUT(killed, 10000);
        QTRY_VERIFY(job.isNull());
        QTest::qWait(50);
        QCOMPARE(spy.size(), 0);
        QCOMPARE(bytesAfterKill, 0);
        QCOMPARE(itemsAfterKill, 0);
    }
};

// The jobs need an event loop for their sockets but no display, so the tests run on a plain
// QCoreApplication.
QTEST_GUILESS_MAIN(tst_JobProgress)
#include "tst_jobprogress.moc"
