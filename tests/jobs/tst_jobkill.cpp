// Every job killed at every point of its life: before it starts, right
// after, with each of its requests in flight, at moments in between, and
// after its result; quietly and with its result; with one request in flight
// per server (the others of a job waiting their turn in the transport) and
// with several. A killed job emits its
// result at most once (only when asked to), sends nothing more, and is
// released; the sanitizer build checks that nothing touches a deleted
// object on the way.

#include "davcollectionsyncjob.h"
#include "davitemsqueryjob.h"
#include "davservicediscoveryjob.h"
#include "davsynctokenfetchjob.h"
#include "everyjob.h"
#include "scriptedhttpserver.h"
#include "zelio.h"
#include "zeljob.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

namespace
{

enum class Moment { BeforeStart, AfterStart, AtRequest, AfterDelay, AfterResult };

/** One job to kill: every job of EveryJob, and the service discovery from a URL. */
struct Subject {
    QString name;
    std::function<ZelJob *(const QUrl &origin)> make;
};

const QVector<Subject> &subjects()
{
    static const QVector<Subject> list = [] {
        QVector<Subject> all;
        for (const EveryJob::Job &job : EveryJob::all()) {
            const EveryJob::Kind kind = job.kind;
            all.append({QLatin1String(job.name), [kind](const QUrl &origin) {
                            return EveryJob::make(kind, origin);
                        }});
        }
        auto at = [](QUrl url, const char *path) {
            url.setPath(QString::fromLatin1(path));
            return url;
        };
        all.append({QStringLiteral("service-discovery"), [at](const QUrl &origin) -> ZelJob * {
                        return new Velmor::DavServiceDiscoveryJob(at(origin, "/principal/").toString(), Velmor::CalDav);
                    }});
        all.append({QStringLiteral("items-query"), [at](const QUrl &origin) -> ZelJob * {
                        return new Velmor::DavItemsQueryJob(Velmor::DavUrl(at(origin, "/cal/"), Velmor::CalDav));
                    }});
        all.append({QStringLiteral("collection-sync"), [at](const QUrl &origin) -> ZelJob * {
                        return new Velmor::DavCollectionSyncJob(Velmor::DavUrl(at(origin, "/cal/"), Velmor::CalDav), QString());
                    }});
        all.append({QStringLiteral("sync-token-fetch"), [at](const QUrl &origin) -> ZelJob * {
                        return new Velmor::DavSyncTokenFetchJob(Velmor::DavUrl(at(origin, "/cal/"), Velmor::CalDav));
                    }});
        return all;
    }();
    return list;
}

/** How many requests a whole run of @p subject sends to a well-behaved server. */
int requestsOfAWholeRun(const Subject &subject)
{
    ScriptedHttpServer server;
    if (!server.listen()) {
        return 0;
    }
    server.setHandler([](const ScriptedHttpServer::Request &request) {
        return EveryJob::goodAnswer(request);
    });
    ZelJob *job = subject.make(server.url());
    QSignalSpy spy(job, &ZelJob::result);
    job->start();
    if (spy.isEmpty() && !spy.wait(10000)) {
        return 0;
    }
    return server.requests().size();
}

} // namespace

Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(ZelJob::KillVerbosity)

class tst_JobKill : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    /** The requests the transport has sent since the transcript was opened. */
    int requestsSent() const
    {
        QFile file(m_dir.filePath(QStringLiteral("trace.txt")));
        if (!file.open(QIODevice::ReadOnly)) {
            return -1;
        }
        const QByteArray text = file.readAll();
        return text.count("\n--> ") + (text.startsWith("--> ") ? 1 : 0);
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // The transcript counts what went out, however quickly a killed
        // request's connection is closed.
        QVERIFY(ZelIO::setTranscriptFile(m_dir.filePath(QStringLiteral("trace.txt"))));
    }

    void cleanup()
    {
        QVERIFY(ZelIO::setTranscriptFile(QString()));
        ZelIO::setMaxRequestsPerOrigin(0);
    }

    void killedAnywhere_data()
    {
        // An index into subjects().
        QTest::addColumn<int>("subject");
        QTest::addColumn<ZelJob::KillVerbosity>("verbosity");
        QTest::addColumn<Moment>("moment");
        // The request (from 1) or the milliseconds after start.
        QTest::addColumn<int>("at");
        // ZelIO::maxRequestsPerOrigin().
        QTest::addColumn<int>("limit");

        for (int subject = 0; subject < subjects().size(); ++subject) {
            const QString name = subjects().at(subject).name;
            const int requests = requestsOfAWholeRun(subjects().at(subject));
            QVERIFY2(requests > 0, qPrintable(name));
            for (const int limit : {1, 4}) {
                for (const auto verbosity : {ZelJob::Quietly, ZelJob::EmitResult}) {
                    const QString kill = verbosity == ZelJob::Quietly ? QStringLiteral("quietly") : QStringLiteral("emit-result");
                    const QString prefix = QStringLiteral("%1/limit-%2/%3/").arg(name).arg(limit).arg(kill);
                    auto row = [&](const QString &moment) -> QTestData & {
                        return QTest::newRow(qPrintable(prefix + moment)) << subject << verbosity;
                    };
                    row(QStringLiteral("before-start")) << Moment::BeforeStart << 0 << limit;
                    row(QStringLiteral("after-start")) << Moment::AfterStart << 0 << limit;
                    for (int request = 1; request <= requests; ++request) {
                        row(QStringLiteral("request-%1-in-flight").arg(request)) << Moment::AtRequest << request << limit;
                    }
                    for (const int delay : {0, 1, 3, 8, 21}) {
                        row(QStringLiteral("after-%1-ms").arg(delay)) << Moment::AfterDelay << delay << limit;
                    }
                    row(QStringLiteral("after-result")) << Moment::AfterResult << 0 << limit;
                }
            }
        }
    }

    void killedAnywhere()
    {
        QFETCH(int, subject);
        QFETCH(ZelJob::KillVerbosity, verbosity);
        QFETCH(Moment, moment);
        QFETCH(int, at);
        QFETCH(int, limit);
        ZelIO::setMaxRequestsPerOrigin(limit);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([moment](const ScriptedHttpServer::Request &request) {
            ScriptedHttpServer::Response answer = EveryJob::goodAnswer(request);
            // Answers that take a little while, so that the delays fall
            // between and inside the exchanges.
            answer.delayMs = moment == Moment::AfterDelay ? 2 : 0;
            return answer;
        });

        QPointer<ZelJob> job = subjects().at(subject).make(server.url());
        int results = 0;
        int resultError = -1;
        bool killed = false;
        bool finishedBeforeKill = false;
        int sentAtKill = -1;
        auto killNow = [&]() {
            if (killed) {
                return;
            }
            if (!job) {
                // It finished and was released before the moment came.
                killed = true;
                finishedBeforeKill = true;
                sentAtKill = requestsSent();
                return;
            }
            killed = true;
            finishedBeforeKill = job->isFinished();
            QVERIFY(job->kill(verbosity));
            QVERIFY(job->isFinished());
            sentAtKill = requestsSent();
        };
        connect(job.data(), &ZelJob::result, this, [&](ZelJob *finished) {
            ++results;
            resultError = finished->error();
            if (moment == Moment::AfterResult) {
                // In the result handler: the last moment the job is there.
                killNow();
            }
        });
        int received = 0;
        connect(&server, &ScriptedHttpServer::requestReceived, this, [&]() {
            if (moment == Moment::AtRequest && ++received == at) {
                killNow();
            }
        });

        switch (moment) {
        case Moment::BeforeStart:
            killNow();
            // Starting a killed job sends nothing.
            job->start();
            break;
        case Moment::AfterStart:
            job->start();
            killNow();
            break;
        case Moment::AtRequest:
            job->start();
            QTRY_VERIFY_WITH_TIMEOUT(killed, 10000);
            break;
        case Moment::AfterDelay:
            QTimer::singleShot(at, this, killNow);
            job->start();
            QTRY_VERIFY_WITH_TIMEOUT(killed, 10000);
            break;
        case Moment::AfterResult:
            job->start();
            QTRY_VERIFY_WITH_TIMEOUT(killed, 10000);
            break;
        }
        QVERIFY(killed);

        // Released like a finished job, and nothing more goes out for it.
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 10000);
        QTest::qWait(30);
        QCOMPARE(requestsSent(), sentAtKill);
        if (moment == Moment::BeforeStart) {
            QCOMPARE(sentAtKill, 0);
        }
        if (finishedBeforeKill) {
            QCOMPARE(results, 1);
            QVERIFY(resultError != ZelJob::KilledJobError);
        } else if (verbosity == ZelJob::EmitResult) {
            QCOMPARE(results, 1);
            QCOMPARE(resultError, int(ZelJob::KilledJobError));
        } else {
            QCOMPARE(results, 0);
        }
    }
};

QTEST_GUILESS_MAIN(tst_JobKill)

#include "tst_jobkill.moc"
