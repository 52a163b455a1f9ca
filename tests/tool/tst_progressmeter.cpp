// The tool's progress meter adds up what the jobs report: the bytes of every
// job watched, and per collection the items its fetch jobs fetched, with the
// part of a multiget on its way that its bytes say has arrived.

#include "progressmeter.h"

#include "davitemfetchjob.h"
#include "davitemsfetchjob.h"
#include "everyjob.h"
#include "scriptedhttpserver.h"

#include <QSignalSpy>
#include <QTest>

using namespace Velmor;
using VelmorTool::ProgressMeter;

namespace
{
QByteArray multistatus(const QByteArray &responses)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" + responses
        + "</d:multistatus>\n";
}

/** A multistatus with @p count items of about 256 KiB each, /cal/0.ics onwards. */
QByteArray largeItems(int count)
{
    QByteArray responses;
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QByteArray::number(i);
        responses += "<d:response><d:href>/cal/" + name + ".ics</d:href><d:propstat><d:prop><d:getetag>\"" + name
            + "\"</d:getetag><c:calendar-data>" + EveryJob::ics(QByteArray(256 * 1024, char('a' + i % 26)))
            + "</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>";
    }
    return multistatus(responses);
}
} // namespace

class tst_ProgressMeter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void multigetOnItsWay()
    {
        constexpr int Count = 16;
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        const QByteArray body = largeItems(Count);
        server.expect("REPORT", QStringLiteral("/cal/"), ScriptedHttpServer::multistatus(body));
        QStringList hrefs;
        for (int i = 0; i < Count; ++i) {
            hrefs.append(server.url(QStringLiteral("/cal/%1.ics").arg(i)).toDisplayString());
        }
        auto *job = new DavItemsFetchJob(DavUrl(server.url(QStringLiteral("/cal/")), CalDav), hrefs);
        ProgressMeter meter;
        const int share = 0;
        meter.watchFetch(job, &share);
        // Read after the meter: it has counted what the job reports.
        QVector<double> seen;
        connect(job, &ZelJob::processedAmountChanged, this, [&]() {
            seen.append(meter.progress(&share));
        });
        QSignalSpy spy(job, &ZelJob::result);
        job->start();
        QVERIFY(spy.wait(10000));
        QCOMPARE(job->error(), 0);

        QVERIFY2(seen.size() >= 3, qPrintable(QString::number(seen.size())));
        QVERIFY(std::is_sorted(seen.cbegin(), seen.cend()));
        // Before the answer was read through, the bar had moved already.
        QVERIFY(std::any_of(seen.cbegin(), seen.cend(), [](double items) {
            return items > 0 && items < Count;
        }));
        QCOMPARE(meter.progress(&share), double(Count));
        QCOMPARE(meter.items(), qint64(Count));
        QCOMPARE(meter.bytes(), qint64(body.size()));
    }

    void bytesOfEveryJob()
    {
        // Two shares and a job without items: the bytes of all, the items of each share apart.
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request &request) {
            return EveryJob::goodAnswer(request);
        });
        ProgressMeter meter;
        const int first = 0;
        const int second = 0;
        ZelJob *fetch = EveryJob::make(EveryJob::Kind::ItemFetch, server.url());
        ZelJob *multiget = EveryJob::make(EveryJob::Kind::ItemsFetch, server.url());
        ZelJob *list = EveryJob::make(EveryJob::Kind::ItemsList, server.url());
        meter.watchFetch(fetch, &first);
        meter.watchFetch(multiget, &second);
        meter.watch(list);
        qint64 expected = 0;
        int results = 0;
        for (ZelJob *job : {fetch, multiget, list}) {
            connect(job, &ZelJob::result, this, [&](ZelJob *finished) {
                expected += qint64(finished->processedAmount(ZelJob::Bytes));
                ++results;
            });
            job->start();
        }
        QTRY_COMPARE_WITH_TIMEOUT(results, 3, 10000);
        QVERIFY(expected > 0);
        QCOMPARE(meter.bytes(), expected);
        QCOMPARE(meter.items(), qint64(2));
        QCOMPARE(meter.progress(&first), 1.0);
        QCOMPARE(meter.progress(&second), 1.0);
    }

    void failedFetchFetchesNothing()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("GET", QStringLiteral("/cal/event.ics"), ScriptedHttpServer::status(404, "gone", "text/plain"));
        ProgressMeter meter;
        const int share = 0;
        ZelJob *job = EveryJob::make(EveryJob::Kind::ItemFetch, server.url());
        meter.watchFetch(job, &share);
        QSignalSpy spy(job, &ZelJob::result);
        job->start();
        QVERIFY(spy.wait(10000));
        QVERIFY(job->error() != 0);
        QCOMPARE(meter.items(), qint64(0));
        QCOMPARE(meter.progress(&share), 0.0);
        QCOMPARE(meter.bytes(), qint64(0));
    }
};

QTEST_GUILESS_MAIN(tst_ProgressMeter)
#include "tst_progressmeter.moc"
