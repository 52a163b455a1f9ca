// Measures collection discovery at several numbers of collections: the
// parse of one listing answer (with its duplicate check) and the whole
// DavCollectionsFetchJob against the scripted server on 127.0.0.1.
//
//   bench_collections                     1,000 and 10,000 collections
//   bench_collections --sizes 500,20000   other numbers
//
// Times are CPU time of the process (the scripted server runs in it too) and
// wall-clock time, the best of three runs (one run from 5,000 on).

#include "davcollectionsfetchjob.h"
#include "davcollectionsfetchjob_p.h"
#include "davmanager.h"
#include "davprotocolbase.h"
#include "scriptedhttpserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSet>
#include <QStringList>

#include <cstdio>
#include <ctime>
#include <functional>

using namespace Velmor;

namespace
{

const QString homePath = QStringLiteral("/calendars/alice/");

/** A Radicale-style listing of the home set with @p n calendars below it. */
QByteArray listingAnswer(int n)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\" "
                      "xmlns:CS=\"http://calendarserver.org/ns/\"><response><href>/calendars/alice/</href><propstat><prop><resourcetype>"
                      "<collection/></resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response>";
    body.reserve(n * 420);
    for (int i = 0; i < n; ++i) {
        body += "<response><href>/calendars/alice/calendar-" + QByteArray::number(i) + "/</href><propstat><prop><displayname>Calendar "
            + QByteArray::number(i) + "</displayname><resourcetype><collection/><C:calendar/></resourcetype><CS:getctag>\"ctag-"
            + QByteArray::number(i) + "\"</CS:getctag><C:supported-calendar-component-set><C:comp name=\"VEVENT\"/>"
            "</C:supported-calendar-component-set></prop><status>HTTP/1.1 200 OK</status></propstat></response>";
    }
    return body + "</multistatus>";
}

struct Timing {
    double cpuMs = -1;
    double wallMs = -1;
};

Timing bestOf(int runs, const std::function<void()> &run)
{
    Timing best;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const std::clock_t cpuStart = std::clock();
        run();
        const double cpu = double(std::clock() - cpuStart) * 1000.0 / CLOCKS_PER_SEC;
        const double wall = timer.nsecsElapsed() / 1e6;
        best.cpuMs = best.cpuMs < 0 ? cpu : qMin(best.cpuMs, cpu);
        best.wallMs = best.wallMs < 0 ? wall : qMin(best.wallMs, wall);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<int> sizes = {1000, 10000};
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--sizes"));
    if (at > 0 && at + 1 < args.size()) {
        sizes.clear();
        for (const QString &size : args.at(at + 1).split(QLatin1Char(','))) {
            sizes.append(size.toInt());
        }
    }

    ScriptedHttpServer server;
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const DavProtocolBase &protocol = *DavManager::davProtocol(CalDav);
    std::printf("%-10s %8s %12s %12s\n", "what", "n", "cpu ms", "wall ms");
    for (const int n : qAsConst(sizes)) {
        const QByteArray answer = listingAnswer(n);
        const int runs = n >= 5000 ? 1 : 3;
        const QUrl home = server.url(homePath);
        int found = 0;
        const Timing parse = bestOf(runs, [&]() {
            QVector<DavCollection> collections;
            QSet<QString> listed;
            DavCollectionsFetchJobPrivate::parseCollectionsResponse(answer, home, DavUrl(home, CalDav), protocol, &listed, &collections);
            found = collections.size();
        });
        if (found != n) {
            std::fprintf(stderr, "parse %d: found %d\n", n, found);
            return 1;
        }
        std::printf("%-10s %8d %12.1f %12.1f\n", "parse", n, parse.cpuMs, parse.wallMs);

        const Timing job = bestOf(runs, [&]() {
            server.reset();
            // No home set: the configured URL is listed itself.
            server.expect("PROPFIND", homePath, ScriptedHttpServer::status(404), "calendar-home-set");
            server.expect("PROPFIND", homePath, ScriptedHttpServer::multistatus(answer));
            auto *fetch = new DavCollectionsFetchJob(DavUrl(home, CalDav));
            QEventLoop loop;
            QObject::connect(fetch, &ZelJob::result, &loop, [&found, &loop](ZelJob *finished) {
                found = finished->error() ? -1 : static_cast<DavCollectionsFetchJob *>(finished)->collections().size();
                loop.quit();
            });
            fetch->start();
            loop.exec();
        });
        if (found != n) {
            std::fprintf(stderr, "job %d: found %d\n", n, found);
            return 1;
        }
        std::printf("%-10s %8d %12.1f %12.1f\n", "job", n, job.cpuMs, job.wallMs);
    }
    return 0;
}
