// The per-origin request limit of the transport (ZelIO::setMaxRequestsPerOrigin())
// against real servers: the same batch of work, all of it handed to the
// transport at once, with 1, 2, 4 and 6 requests in flight at most. Run it
// under scripts/davservers.py, which starts and seeds the servers:
//
//   python3 scripts/davservers.py run -- build/bench/bench_scheduler [--rounds 5] [--limits 1,2,4,6]
//
// Work per server (its seeded calendar and address book, a few hundred items):
//   get       one GET per item (DavItemFetchJob)
//   multiget  one multiget REPORT per 10 items (DavItemsFetchJob)
//   list      the listing of both collections, 8 times over (DavItemsListJob:
//             CalDAV lists by component, three REPORTs at once)
// Each figure is the median wall time of --rounds rounds; each round runs
// every limit once, in an order that turns from round to round, so that the
// server's and the machine's pace weigh on all limits alike.

#include "davitem.h"
#include "davitemfetchjob.h"
#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "davurl.h"
#include "etagcache.h"
#include "zelio.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

using namespace Velmor;

namespace
{

struct Server {
    QString name;
    QUrl root;
    QUrl calendar;
    QUrl addressbook;
    QStringList calendarItems;
    QStringList addressbookItems;
};

bool loadServer(const QString &name, Server *server)
{
    QFile file(qEnvironmentVariable(("VELMOR_INTEROP_" + name.toUpper()).toLatin1().constData()));
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
    server->name = name;
    server->root = QUrl(json.value(QStringLiteral("url")).toString());
    server->root.setUserName(json.value(QStringLiteral("user")).toString());
    server->root.setPassword(json.value(QStringLiteral("password")).toString());
    auto at = [server](const QString &path) {
        QUrl url = server->root;
        url.setPath(path, QUrl::TolerantMode);
        return url;
    };
    server->calendar = at(json.value(QStringLiteral("calendar")).toString());
    server->addressbook = at(json.value(QStringLiteral("addressbook")).toString());
    const QJsonObject seed = json.value(QStringLiteral("seed")).toObject();
    for (const QJsonValue item : seed.value(QStringLiteral("calendar")).toArray()) {
        server->calendarItems.append(at(item.toObject().value(QStringLiteral("path")).toString()).toString());
    }
    for (const QJsonValue item : seed.value(QStringLiteral("addressbook")).toArray()) {
        server->addressbookItems.append(at(item.toObject().value(QStringLiteral("path")).toString()).toString());
    }
    return true;
}

/** Starts every job at once and waits for all; the count of jobs that failed, or -1 on a timeout. */
int runAll(const QVector<DavJobBase *> &jobs)
{
    QEventLoop loop;
    int left = jobs.size();
    int failed = 0;
    for (DavJobBase *job : jobs) {
        QObject::connect(job, &ZelJob::result, &loop, [&](ZelJob *finished) {
            if (finished->error() != 0) {
                ++failed;
                std::fprintf(stderr, "bench_scheduler: %s\n", qPrintable(finished->errorText().replace(QLatin1Char('\n'), QLatin1Char(' '))));
            }
            if (--left == 0) {
                loop.quit();
            }
        });
    }
    for (DavJobBase *job : jobs) {
        job->start();
    }
    bool timedOut = false;
    QTimer::singleShot(600000, &loop, [&]() {
        timedOut = true;
        loop.quit();
    });
    if (left > 0) {
        loop.exec();
    }
    return timedOut ? -1 : failed;
}

QVector<DavJobBase *> getJobs(const Server &server)
{
    QVector<DavJobBase *> jobs;
    for (const QString &url : server.calendarItems) {
        jobs.append(new DavItemFetchJob(DavItem(DavUrl(QUrl(url), CalDav), QString(), QByteArray(), QString())));
    }
    for (const QString &url : server.addressbookItems) {
        jobs.append(new DavItemFetchJob(DavItem(DavUrl(QUrl(url), CardDav), QString(), QByteArray(), QString())));
    }
    return jobs;
}

QVector<DavJobBase *> multigetJobs(const Server &server)
{
    QVector<DavJobBase *> jobs;
    auto batches = [&jobs](const QUrl &collection, Protocol protocol, const QStringList &items) {
        for (int i = 0; i < items.size(); i += 10) {
            QStringList paths;
            for (const QString &url : items.mid(i, 10)) {
                paths.append(QUrl(url).path(QUrl::FullyEncoded));
            }
            jobs.append(new DavItemsFetchJob(DavUrl(collection, protocol), paths));
        }
    };
    batches(server.calendar, CalDav, server.calendarItems);
    batches(server.addressbook, CardDav, server.addressbookItems);
    return jobs;
}

QVector<DavJobBase *> listJobs(const Server &server)
{
    QVector<DavJobBase *> jobs;
    for (int i = 0; i < 8; ++i) {
        jobs.append(new DavItemsListJob(DavUrl(server.calendar, CalDav), std::make_shared<EtagCache>()));
        jobs.append(new DavItemsListJob(DavUrl(server.addressbook, CardDav), std::make_shared<EtagCache>()));
    }
    return jobs;
}

qint64 median(QVector<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 5;
    QVector<int> limits{1, 2, 4, 6};
    const QStringList arguments = app.arguments();
    for (int i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments.at(i) == QLatin1String("--rounds")) {
            rounds = qMax(1, arguments.at(i + 1).toInt());
        } else if (arguments.at(i) == QLatin1String("--limits")) {
            limits.clear();
            for (const QString &value : arguments.at(i + 1).split(QLatin1Char(','))) {
                limits.append(qMax(1, value.toInt()));
            }
        }
    }
    const QStringList names = qEnvironmentVariable("VELMOR_INTEROP_SERVERS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (names.isEmpty()) {
        std::fprintf(stderr, "bench_scheduler: no servers; run it under scripts/davservers.py run\n");
        return 2;
    }
    struct Work {
        const char *name;
        std::function<QVector<DavJobBase *>(const Server &)> make;
    };
    const QVector<Work> works{{"get", getJobs}, {"multiget", multigetJobs}, {"list", listJobs}};

    std::printf("| server | work | jobs |");
    for (int limit : limits) {
        std::printf(" N=%d ms |", limit);
    }
    for (int i = 1; i < limits.size(); ++i) {
        std::printf(" N=%d/N=%d |", limits.at(i), limits.first());
    }
    std::printf("\n|---|---|---:|");
    for (int i = 0; i < limits.size() * 2 - 1; ++i) {
        std::printf("---:|");
    }
    std::printf("\n");
    std::fflush(stdout);

    int status = 0;
    for (const QString &name : names) {
        Server server;
        if (!loadServer(name, &server)) {
            std::fprintf(stderr, "bench_scheduler: no description of %s\n", qPrintable(name));
            status = 1;
            continue;
        }
        for (const Work &work : works) {
            // A round before the measured ones warms the server's caches and the connections.
            ZelIO::setMaxRequestsPerOrigin(limits.last());
            const QVector<DavJobBase *> warmUp = work.make(server);
            const int jobCount = warmUp.size();
            runAll(warmUp);
            QVector<QVector<qint64>> times(limits.size());
            for (int round = 0; round < rounds; ++round) {
                for (int k = 0; k < limits.size(); ++k) {
                    const int which = (k + round) % limits.size();
                    ZelIO::setMaxRequestsPerOrigin(limits.at(which));
                    const QVector<DavJobBase *> jobs = work.make(server);
                    QElapsedTimer clock;
                    clock.start();
                    const int failed = runAll(jobs);
                    times[which].append(clock.elapsed());
                    if (failed != 0) {
                        std::fprintf(stderr, "bench_scheduler: %s %s at N=%d: %d jobs failed\n", qPrintable(name), work.name,
                                     limits.at(which), failed);
                        status = 1;
                    }
                }
            }
            std::printf("| %s | %s | %d |", qPrintable(name), work.name, jobCount);
            for (const auto &t : times) {
                std::printf(" %lld |", static_cast<long long>(median(t)));
            }
            for (int i = 1; i < limits.size(); ++i) {
                std::printf(" %.2f |", double(median(times.at(i))) / double(qMax<qint64>(1, median(times.first()))));
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return status;
}
