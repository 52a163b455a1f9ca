// Measures the item listing and the item multiget at several collection
// sizes against canned answers from the scripted server on 127.0.0.1, next
// to the bare cost of parsing the same answers with QDomDocument.
//
//   bench_items                      the whole table (1,000, 10,000, 50,000 items)
//   bench_items --sizes 1000,20000   other sizes
//   bench_items --child KIND N       one measurement (used by the table; KIND
//                                    -stream: the response reader alone);
//                                    BENCH_RUNS=1 for a single run (callgrind)
//
// Each measurement runs in a fresh child process, so its peak memory (VmHWM)
// is its own. Times are the best of several runs, as wall-clock time and as
// CPU time of the whole process (steadier on a busy machine); "job" times run
// from the job's construction to its result() and include the loopback
// transfer and the scripted server's own work, which runs in the same process.

#include "davitemsfetchjob.h"
#include "davitemsfetchjob_p.h"
#include "davitemslistjob.h"
#include "davitemslistjob_p.h"
#include "davnamespaces_p.h"
#include "davresponse_p.h"
#include "etagcache.h"
#include "scriptedhttpserver.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>

using namespace Velmor;

namespace
{

const QString collectionPath = QStringLiteral("/alice/cal/");

/** Peak resident set size of this process so far, in KiB. */
qint64 peakKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

QString itemPath(int i)
{
    return collectionPath + QStringLiteral("item-%1.ics").arg(i, 6, 10, QLatin1Char('0'));
}

QByteArray etagOf(int i, int generation)
{
    return QByteArray("\"") + QByteArray::number(quint64(i) * 2654435761u + quint64(generation) * 97u, 16).rightJustified(40, '0') + '"';
}

/** A calendar-query answer in Xandikos' style (ns0: prefixes) listing items 0 to n-1. */
QByteArray listingAnswer(int n)
{
    QByteArray body = "<ns0:multistatus xmlns:ns0=\"DAV:\">";
    body.reserve(n * 260);
    for (int i = 0; i < n; ++i) {
        body += "<ns0:response><ns0:href>" + itemPath(i).toUtf8() + "</ns0:href><ns0:propstat><ns0:status>HTTP/1.1 200 OK</ns0:status>"
                "<ns0:prop><ns0:getetag>" + etagOf(i, 1) + "</ns0:getetag><ns0:resourcetype /></ns0:prop></ns0:propstat></ns0:response>";
    }
    return body + "</ns0:multistatus>";
}

/** A calendar-multiget answer in Radicale's style (default DAV: namespace, C: prefix), every tenth item as CDATA. */
QByteArray multigetAnswer(int n)
{
    QByteArray body = "<?xml version='1.0' encoding='utf-8'?>\n<multistatus xmlns=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\">";
    body.reserve(n * 700);
    for (int i = 0; i < n; ++i) {
        const QByteArray uid = QByteArray::number(i);
        const QByteArray event = "BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Velmor//Bench//EN\nBEGIN:VEVENT\nUID:event-" + uid
            + "@velmor.example\nDTSTAMP:20240101T090000Z\nDTSTART:20240110T100000Z\nDTEND:20240110T110000Z\n"
              "SUMMARY:Meeting number " + uid + "\nDESCRIPTION:Quarterly planning with the whole team\\, agenda to follow.\n"
              "LOCATION:Room 4\nEND:VEVENT\nEND:VCALENDAR\n";
        body += "<response><href>" + itemPath(i).toUtf8() + "</href><propstat><prop><getetag>" + etagOf(i, 1) + "</getetag><C:calendar-data>"
            + (i % 10 == 0 ? "<![CDATA[" + event + "]]>" : event) + "</C:calendar-data></prop><status>HTTP/1.1 200 OK</status></propstat></response>";
    }
    return body + "</multistatus>";
}

/**
 * A cache as a caller holds it before a sync: 95 % of the listed items
 * (a tenth of them with an older ETag), plus 5 % items gone from the server.
 */
std::shared_ptr<EtagCache> cacheFor(const ScriptedHttpServer &server, int n)
{
    auto cache = std::make_shared<EtagCache>();
    const int known = n - n / 20;
    for (int i = 0; i < known; ++i) {
        cache->setEtag(server.url(itemPath(i)).toDisplayString(), QString::fromLatin1(etagOf(i, i % 10 == 0 ? 0 : 1)));
    }
    for (int i = 0; i < n / 20; ++i) {
        cache->setEtag(server.url(itemPath(n + i)).toDisplayString(), QString::fromLatin1(etagOf(n + i, 1)));
    }
    return cache;
}

/** How many runs give the best time; BENCH_RUNS overrides it (1 under callgrind). */
int runsFor(int n)
{
    const int runs = qEnvironmentVariableIntValue("BENCH_RUNS");
    if (runs > 0) {
        return runs;
    }
    return n <= 2000 ? 20 : n <= 20000 ? 7 : 4;
}

/** CPU time of the whole process (every thread: the transport's and the scripted server's too), in milliseconds. */
double cpuMs()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

struct Timing {
    double wallMs = -1;
    double cpuMs = -1;
};

/** Runs @p once several times; returns the best wall-clock and the best CPU time. */
Timing bestOf(int runs, const std::function<void()> &once)
{
    Timing best;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = cpuMs();
        once();
        const double cpu = cpuMs() - cpuStart;
        const double wall = timer.nsecsElapsed() / 1e6;
        if (best.wallMs < 0 || wall < best.wallMs) {
            best.wallMs = wall;
        }
        if (best.cpuMs < 0 || cpu < best.cpuMs) {
            best.cpuMs = cpu;
        }
    }
    return best;
}

void waitFor(ZelJob *job)
{
    QEventLoop loop;
    QObject::connect(job, &ZelJob::result, &loop, &QEventLoop::quit);
    job->start();
    if (!job->isFinished()) {
        loop.exec();
    }
}

int child(const QString &kind, int n)
{
    ScriptedHttpServer server;
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    const bool listing = kind.startsWith(QLatin1String("list"));
    const QByteArray answer = listing ? listingAnswer(n) : multigetAnswer(n);
    const QByteArray empty = "<ns0:multistatus xmlns:ns0=\"DAV:\"/>";
    const QUrl collection = server.url(collectionPath);
    const auto cache = listing ? cacheFor(server, n) : std::shared_ptr<EtagCache>();
    QStringList urls;
    if (!listing) {
        for (int i = 0; i < n; ++i) {
            urls.append(server.url(itemPath(i)).toString());
        }
    }

    const qint64 before = peakKiB();
    int found = 0;
    const int runs = runsFor(n);
    Timing ms;
    if (kind.endsWith(QLatin1String("-dom"))) {
        QDomDocument document;
        ms = bestOf(runs, [&]() {
            document = QDomDocument();
            document.setContent(answer, true);
        });
        found = document.documentElement().elementsByTagNameNS(Ns::dav(), QStringLiteral("response")).count();
    } else if (kind.endsWith(QLatin1String("-stream"))) {
        // The reader alone: every response read into its tree, and nothing taken from it.
        ms = bestOf(runs, [&]() {
            found = 0;
            if (!DavResponse::forEachResponse(answer, [&found](const ResponseTree::Element &) {
                    ++found;
                })) {
                found = -1;
            }
        });
    } else if (kind == QLatin1String("list-parse")) {
        ms = bestOf(runs, [&]() {
            found = parseItemsListResponse(answer, collection).size();
        });
    } else if (kind == QLatin1String("multiget-parse")) {
        ms = bestOf(runs, [&]() {
            found = parseItemsMultigetResponse(answer, collection, Ns::caldav(), QStringLiteral("calendar-data")).size();
        });
    } else if (kind == QLatin1String("list-job")) {
        ms = bestOf(runs, [&]() {
            server.reset();
            server.expect("REPORT", collectionPath, ScriptedHttpServer::multistatus(answer), "VEVENT");
            server.expect("REPORT", collectionPath, ScriptedHttpServer::multistatus(empty), "VTODO");
            server.expect("REPORT", collectionPath, ScriptedHttpServer::multistatus(empty), "VJOURNAL");
            auto *job = new DavItemsListJob(DavUrl(collection, CalDav), cache);
            QObject::connect(job, &ZelJob::result, [&found, n](ZelJob *finished) {
                // The cache's share of changed and gone items (cacheFor()) must come out.
                auto *list = static_cast<DavItemsListJob *>(finished);
                const int known = n - n / 20;
                const bool right = list->changedItems().size() == (known + 9) / 10 + n / 20 && list->deletedItems().size() == n / 20;
                found = finished->error() || !right ? -1 : list->items().size();
            });
            waitFor(job);
        });
    } else if (kind == QLatin1String("multiget-job")) {
        ms = bestOf(runs, [&]() {
            server.reset();
            server.expect("REPORT", collectionPath, ScriptedHttpServer::multistatus(answer));
            auto *job = new DavItemsFetchJob(DavUrl(collection, CalDav), urls);
            QObject::connect(job, &ZelJob::result, [&found](ZelJob *finished) {
                found = finished->error() ? -1 : static_cast<DavItemsFetchJob *>(finished)->items().size();
            });
            waitFor(job);
        });
    } else {
        std::fprintf(stderr, "unknown kind %s\n", qPrintable(kind));
        return 1;
    }
    const qint64 after = peakKiB();
    if (found != n) {
        std::fprintf(stderr, "%s %d: found %d items\n", qPrintable(kind), n, found);
        return 1;
    }
    std::printf("%s %d %.3f %.3f %lld %lld %lld\n", qPrintable(kind), n, ms.wallMs, ms.cpuMs, after, after - before, qint64(answer.size()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args.at(1) == QLatin1String("--child")) {
        return child(args.at(2), args.at(3).toInt());
    }

    QList<int> sizes{1000, 10000, 50000};
    const int sizesAt = args.indexOf(QStringLiteral("--sizes"));
    if (sizesAt > 0 && sizesAt + 1 < args.size()) {
        sizes.clear();
        for (const QString &size : args.at(sizesAt + 1).split(QLatin1Char(','))) {
            sizes.append(size.toInt());
        }
    }

    QTextStream out(stdout);
    out << "| items | measurement | answer KiB | wall ms | CPU ms | CPU us/item | CPU x bare parse | peak RSS MiB | peak growth MiB |\n";
    out << "|---:|---|---:|---:|---:|---:|---:|---:|---:|\n";
    const QStringList kinds{QStringLiteral("list-dom"),        QStringLiteral("list-stream"),    QStringLiteral("list-parse"),
                            QStringLiteral("list-job"),        QStringLiteral("multiget-dom"),   QStringLiteral("multiget-stream"),
                            QStringLiteral("multiget-parse"),  QStringLiteral("multiget-job")};
    for (int n : sizes) {
        double bare = 0;
        for (const QString &kind : kinds) {
            QProcess process;
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(app.applicationFilePath(), {QStringLiteral("--child"), kind, QString::number(n)});
            if (!process.waitForFinished(600000) || process.exitCode() != 0) {
                out << "| " << n << " | " << kind << " | failed |\n";
                continue;
            }
            // kind, items, wall ms, CPU ms, peak KiB, peak growth KiB, answer bytes
            const QList<QByteArray> f = process.readAllStandardOutput().trimmed().split(' ');
            const double cpu = f.value(3).toDouble();
            if (kind.endsWith(QLatin1String("-dom"))) {
                bare = cpu;
            }
            out << "| " << n << " | " << kind << " | " << f.value(6).toLongLong() / 1024 << " | " << QString::number(f.value(2).toDouble(), 'f', 1)
                << " | " << QString::number(cpu, 'f', 1) << " | " << QString::number(cpu * 1000.0 / n, 'f', 2) << " | "
                << QString::number(bare > 0 ? cpu / bare : 0, 'f', 2) << " | " << QString::number(f.value(4).toLongLong() / 1024.0, 'f', 1) << " | "
                << QString::number(f.value(5).toLongLong() / 1024.0, 'f', 1) << " |\n";
            out.flush();
        }
    }
    return 0;
}
