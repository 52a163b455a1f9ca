// The transport's per-origin scheduler against the scripted server: how many
// requests go out at once, in which order the others follow, what a killed
// waiting request leaves behind, and the pause and retry after a 429 or 503
// with Retry-After (RFC 9110 §10.2.3).

#include "davitemfetchjob.h"
#include "davurl.h"
#include "scriptedhttpserver.h"
#include "zeliodavjob.h"
#include "zeliojob_p.h"
#include "zelioscheduler_p.h"
#include "zeliostoredtransferjob.h"

#include <QElapsedTimer>
#include <QLocale>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Response = ScriptedHttpServer::Response;

namespace
{

ZelIO::StoredTransferJob *get(const ScriptedHttpServer &server, const QString &path)
{
    return ZelIO::storedGet(server.url(path), ZelIO::Reload, ZelIO::HideProgressInfo);
}

/** What a finished request job reported, read in its result slot. */
struct Outcome {
    int results = 0;
    int error = -1;
    QString responseCode;
};

void watch(ZelJob *job, Outcome *outcome)
{
    QObject::connect(job, &ZelJob::result, [outcome](ZelJob *finished) {
        ++outcome->results;
        outcome->error = finished->error();
        outcome->responseCode = static_cast<ZelIO::Job *>(finished)->queryMetaData(QStringLiteral("responsecode"));
    });
}

/** Appends @p name to @p log when @p job emits its result. */
void logResult(ZelJob *job, const QString &name, QStringList *log)
{
    QObject::connect(job, &ZelJob::result, [log, name]() {
        log->append(name);
    });
}

/** When, in milliseconds from its making, a server received each request. */
struct Receipts {
    explicit Receipts(ScriptedHttpServer *server)
    {
        clock.start();
        QObject::connect(server, &ScriptedHttpServer::requestReceived, server, [this]() {
            times.append(clock.elapsed());
        });
    }
    /** From the first request to the second. */
    qint64 firstWait() const
    {
        return times.size() < 2 ? -1 : times.at(1) - times.at(0);
    }

    QElapsedTimer clock;
    QVector<qint64> times;
};

QStringList paths(const ScriptedHttpServer &server)
{
    QStringList list;
    const auto requests = server.requests();
    for (const auto &request : requests) {
        list.append(request.path);
    }
    return list;
}

/** @p at as an HTTP date in @p form: "imf" (IMF-fixdate), "rfc850" or "asctime" (RFC 9110 §5.6.7). */
QByteArray httpDate(const QDateTime &at, const QString &form)
{
    const QDateTime utc = at.toUTC();
    const QLocale c = QLocale::c();
    if (form == QLatin1String("rfc850")) {
        return c.toString(utc, QStringLiteral("dddd, dd-MMM-yy hh:mm:ss 'GMT'")).toLatin1();
    }
    if (form == QLatin1String("asctime")) {
        const QString day = QString::number(utc.date().day()).rightJustified(2, QLatin1Char(' '));
        return c.toString(utc, QStringLiteral("ddd MMM '%1' hh:mm:ss yyyy")).arg(day).toLatin1();
    }
    return c.toString(utc, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toLatin1();
}

} // namespace

class tst_ZelIOScheduler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        ZelIO::setMaxRequestsPerOrigin(0);
        ZelIO::setMaxRetryAfter(-1);
        ZelIO::setMaxRetries(-1);
        ZelIO::setRequestDeadline(0);
    }

    void defaults()
    {
        QCOMPARE(ZelIO::maxRetryAfter(), 60000);
        QCOMPARE(ZelIO::maxRetries(), 3);
        const int standard = ZelIO::maxRequestsPerOrigin();
        QVERIFY(standard >= 1);
        ZelIO::setMaxRequestsPerOrigin(5);
        QCOMPARE(ZelIO::maxRequestsPerOrigin(), 5);
        ZelIO::setMaxRequestsPerOrigin(0);
        QCOMPARE(ZelIO::maxRequestsPerOrigin(), standard);
    }

    void limitAndOrder_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("one") << 1;
        QTest::newRow("two") << 2;
        QTest::newRow("four") << 4;
    }

    void limitAndOrder()
    {
        QFETCH(int, limit);
        ZelIO::setMaxRequestsPerOrigin(limit);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request &) {
            Response answer = ScriptedHttpServer::status(200, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n", "text/calendar");
            // Long enough for every request the scheduler lets go to be there at once.
            answer.delayMs = 150;
            return answer;
        });
        // More than the six connections per host of Qt's network manager,
        // which would otherwise be the only bound.
        constexpr int Count = 8;
        QVector<Outcome> outcomes(Count);
        QStringList made;
        for (int i = 0; i < Count; ++i) {
            made.append(QStringLiteral("/item-%1.ics").arg(i));
            watch(get(server, made.last()), &outcomes[i]);
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(outcomes.cbegin(), outcomes.cend(), [](const Outcome &o) { return o.results == 1; }), 20000);
        for (const Outcome &outcome : outcomes) {
            QCOMPARE(outcome.error, 0);
        }
        QCOMPARE(server.peakPendingRequests(), limit);
        const QStringList sent = paths(server);
        QCOMPARE(sent.size(), Count);
        if (limit == 1) {
            QCOMPARE(sent, made);
        } else {
            // The first ones go at once over connections of their own; each
            // later one only after an earlier one ended, in order.
            for (int i = 0; i < Count; ++i) {
                QVERIFY2(sent.indexOf(made.at(i)) >= i - limit + 1 && sent.indexOf(made.at(i)) <= i + limit - 1, qPrintable(sent.join(QLatin1Char(' '))));
            }
        }
    }

    void otherOriginsGoTheirOwnWay()
    {
        ZelIO::setMaxRequestsPerOrigin(1);
        ScriptedHttpServer slow;
        ScriptedHttpServer fast;
        QVERIFY(slow.listen());
        QVERIFY(fast.listen());
        Response late = ScriptedHttpServer::status(200, "late", "text/plain");
        late.delayMs = 400;
        slow.expect("GET", QStringLiteral("/late"), late);
        fast.expect("GET", QStringLiteral("/now"), ScriptedHttpServer::status(200, "now", "text/plain"));
        QStringList order;
        logResult(get(slow, QStringLiteral("/late")), QStringLiteral("late"), &order);
        logResult(get(fast, QStringLiteral("/now")), QStringLiteral("now"), &order);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 20000);
        QCOMPARE(order, QStringList({QStringLiteral("now"), QStringLiteral("late")}));
    }

    void redirectionTakesItsTurnAtTheTarget()
    {
        // A request followed to another origin leaves its place behind: the
        // next request to the first origin goes while it waits at the other.
        ZelIO::setMaxRequestsPerOrigin(1);
        ScriptedHttpServer first;
        ScriptedHttpServer target;
        QVERIFY(first.listen());
        QVERIFY(target.listen());
        first.expect("GET", QStringLiteral("/moved"),
                     ScriptedHttpServer::status(302).header("Location", target.url(QStringLiteral("/here")).toEncoded()));
        first.expect("GET", QStringLiteral("/next"), ScriptedHttpServer::status(200, "next", "text/plain"));
        Response late = ScriptedHttpServer::status(200, "here", "text/plain");
        late.delayMs = 400;
        target.expect("GET", QStringLiteral("/here"), late);
        QStringList order;
        logResult(get(first, QStringLiteral("/moved")), QStringLiteral("moved"), &order);
        logResult(get(first, QStringLiteral("/next")), QStringLiteral("next"), &order);
        QTRY_COMPARE_WITH_TIMEOUT(order.size(), 2, 20000);
        QCOMPARE(order, QStringList({QStringLiteral("next"), QStringLiteral("moved")}));
        QVERIFY(first.allExpectationsMet());
        QVERIFY(target.allExpectationsMet());
    }

    void deadlineStartsWhenSent()
    {
        // The wait for a turn is not the request's own time: the second
        // request takes less than the deadline once sent, more in all.
        ZelIO::setMaxRequestsPerOrigin(1);
        ZelIO::setRequestDeadline(1000);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request &) {
            Response answer = ScriptedHttpServer::status(200, "x", "text/plain");
            answer.delayMs = 600;
            return answer;
        });
        Outcome first;
        Outcome second;
        watch(get(server, QStringLiteral("/first")), &first);
        watch(get(server, QStringLiteral("/second")), &second);
        QTRY_COMPARE_WITH_TIMEOUT(second.results, 1, 20000);
        QCOMPARE(first.error, 0);
        QCOMPARE(second.error, 0);
    }

    void waitingJobKilled_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("killed-quietly") << QStringLiteral("quietly");
        QTest::newRow("killed-emit-result") << QStringLiteral("emit-result");
        QTest::newRow("deleted") << QStringLiteral("deleted");
    }

    void waitingJobKilled()
    {
        QFETCH(QString, how);
        ZelIO::setMaxRequestsPerOrigin(1);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request &) {
            Response answer = ScriptedHttpServer::status(200, "x", "text/plain");
            answer.delayMs = 100;
            return answer;
        });
        Outcome first;
        Outcome killed;
        Outcome third;
        watch(get(server, QStringLiteral("/first")), &first);
        QPointer<ZelIO::StoredTransferJob> waiting = get(server, QStringLiteral("/killed"));
        watch(waiting, &killed);
        watch(get(server, QStringLiteral("/third")), &third);
        // While the first is in flight, the other two wait.
        QVERIFY(QSignalSpy(&server, &ScriptedHttpServer::requestReceived).wait(10000));
        QVERIFY(waiting);
        if (how == QLatin1String("deleted")) {
            delete waiting.data();
        } else {
            QVERIFY(waiting->kill(how == QLatin1String("quietly") ? ZelJob::Quietly : ZelJob::EmitResult));
        }
        QTRY_COMPARE_WITH_TIMEOUT(third.results, 1, 20000);
        QCOMPARE(first.results, 1);
        QCOMPARE(third.error, 0);
        QTRY_VERIFY(waiting.isNull());
        QTest::qWait(50);
        QCOMPARE(paths(server), QStringList({QStringLiteral("/first"), QStringLiteral("/third")}));
        QCOMPARE(killed.results, how == QLatin1String("emit-result") ? 1 : 0);
        if (how == QLatin1String("emit-result")) {
            QCOMPARE(killed.error, int(ZelJob::KilledJobError));
        }
    }

    void retryAfter_data()
    {
        QTest::addColumn<int>("status");
        // "delta", "imf", "rfc850", "asctime", a literal value, or empty for no header.
        QTest::addColumn<QString>("form");
        // Seconds from now (a delay for "delta", a date for the others).
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QByteArray>("literal");
        QTest::addColumn<bool>("retried");
        QTest::addColumn<int>("minimumWaitMs");

        QTest::newRow("503-delay-seconds") << 503 << QStringLiteral("delta") << 1 << QByteArray() << true << 900;
        QTest::newRow("429-delay-seconds") << 429 << QStringLiteral("delta") << 1 << QByteArray() << true << 900;
        QTest::newRow("503-delay-zero") << 503 << QStringLiteral("delta") << 0 << QByteArray() << true << 0;
        // A date has whole seconds: two from now is one to two away.
        QTest::newRow("503-imf-fixdate") << 503 << QStringLiteral("imf") << 2 << QByteArray() << true << 900;
        QTest::newRow("429-rfc850-date") << 429 << QStringLiteral("rfc850") << 2 << QByteArray() << true << 900;
        QTest::newRow("503-asctime-date") << 503 << QStringLiteral("asctime") << 2 << QByteArray() << true << 900;
        QTest::newRow("503-date-past") << 503 << QStringLiteral("imf") << -3600 << QByteArray() << true << 0;
        QTest::newRow("503-without-retry-after") << 503 << QString() << 0 << QByteArray() << false << 0;
        QTest::newRow("429-without-retry-after") << 429 << QString() << 0 << QByteArray() << false << 0;
        QTest::newRow("503-retry-after-unreadable") << 503 << QStringLiteral("literal") << 0 << QByteArray("soon") << false << 0;
        QTest::newRow("503-retry-after-negative") << 503 << QStringLiteral("literal") << 0 << QByteArray("-1") << false << 0;
        QTest::newRow("500-with-retry-after") << 500 << QStringLiteral("delta") << 0 << QByteArray() << false << 0;
        QTest::newRow("502-with-retry-after") << 502 << QStringLiteral("delta") << 0 << QByteArray() << false << 0;
    }

    void retryAfter()
    {
        QFETCH(int, status);
        QFETCH(QString, form);
        QFETCH(int, seconds);
        QFETCH(QByteArray, literal);
        QFETCH(bool, retried);
        QFETCH(int, minimumWaitMs);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        Response busy = ScriptedHttpServer::status(status, "busy\n", "text/plain");
        if (form == QLatin1String("delta")) {
            busy.header("Retry-After", QByteArray::number(seconds));
        } else if (form == QLatin1String("literal")) {
            busy.header("Retry-After", literal);
        } else if (!form.isEmpty()) {
            busy.header("Retry-After", httpDate(QDateTime::currentDateTimeUtc().addSecs(seconds), form));
        }
        server.expect("GET", QStringLiteral("/item.ics"), busy);
        server.expect("GET", QStringLiteral("/item.ics"), ScriptedHttpServer::status(200, "BEGIN:VCALENDAR", "text/calendar"));
        const Receipts receipts(&server);
        Outcome outcome;
        auto *job = get(server, QStringLiteral("/item.ics"));
        QByteArray data;
        connect(job, &ZelJob::result, this, [&data](ZelJob *finished) {
            data = static_cast<ZelIO::StoredTransferJob *>(finished)->data();
        });
        watch(job, &outcome);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.results, 1, 20000);
        QTest::qWait(50);
        if (retried) {
            QCOMPARE(receipts.times.size(), 2);
            QCOMPARE(outcome.error, 0);
            QCOMPARE(outcome.responseCode, QStringLiteral("200"));
            QCOMPARE(data, QByteArray("BEGIN:VCALENDAR"));
            QVERIFY2(receipts.firstWait() >= minimumWaitMs, qPrintable(QString::number(receipts.firstWait())));
        } else {
            QCOMPARE(receipts.times.size(), 1);
            QCOMPARE(outcome.error, int(ZelIO::ErrorHttpStatus));
            QCOMPARE(outcome.responseCode, QString::number(status));
        }
    }

    void retryAfterBounded_data()
    {
        QTest::addColumn<QByteArray>("retryAfter");
        QTest::newRow("an-hour") << QByteArray("3600");
        QTest::newRow("a-date-a-day-ahead") << httpDate(QDateTime::currentDateTimeUtc().addDays(1), QStringLiteral("imf"));
    }

    void retryAfterBounded()
    {
        QFETCH(QByteArray, retryAfter);
        ZelIO::setMaxRetryAfter(300);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("GET", QStringLiteral("/item.ics"), ScriptedHttpServer::status(503).header("Retry-After", retryAfter));
        server.expect("GET", QStringLiteral("/item.ics"), ScriptedHttpServer::status(200, "BEGIN:VCALENDAR", "text/calendar"));
        const Receipts receipts(&server);
        Outcome outcome;
        watch(get(server, QStringLiteral("/item.ics")), &outcome);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.results, 1, 20000);
        QCOMPARE(outcome.error, 0);
        QCOMPARE(receipts.times.size(), 2);
        QVERIFY2(receipts.firstWait() >= 250, qPrintable(QString::number(receipts.firstWait())));
    }

    void retriesBounded_data()
    {
        QTest::addColumn<int>("retries");
        QTest::addColumn<bool>("dav");
        QTest::newRow("none") << 0 << false;
        QTest::newRow("one") << 1 << false;
        QTest::newRow("three") << 3 << false;
        QTest::newRow("two-propfind") << 2 << true;
    }

    void retriesBounded()
    {
        QFETCH(int, retries);
        QFETCH(bool, dav);
        ZelIO::setMaxRetries(retries);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request &) {
            return ScriptedHttpServer::status(503, "down\n", "text/plain").header("Retry-After", "0");
        });
        Outcome outcome;
        if (dav) {
            watch(ZelIO::davPropFind(server.url(QStringLiteral("/cal/")), QStringLiteral("<propfind xmlns=\"DAV:\"><prop/></propfind>"),
                                     QStringLiteral("0"), ZelIO::HideProgressInfo),
                  &outcome);
        } else {
            watch(get(server, QStringLiteral("/item.ics")), &outcome);
        }
        QTRY_COMPARE_WITH_TIMEOUT(outcome.results, 1, 20000);
        QTest::qWait(50);
        QCOMPARE(server.requests().size(), retries + 1);
        // The last answer stands as it would without retries.
        QCOMPARE(outcome.error, dav ? 0 : int(ZelIO::ErrorHttpStatus));
        QCOMPARE(outcome.responseCode, QStringLiteral("503"));
    }

    void finalFailureCanBeRetriedLater()
    {
        ZelIO::setMaxRetries(1);
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const ScriptedHttpServer::Request &) {
            return ScriptedHttpServer::status(429, "slow down\n", "text/plain").header("Retry-After", "0");
        });
        auto *job = new Velmor::DavItemFetchJob(
            Velmor::DavItem(Velmor::DavUrl(server.url(QStringLiteral("/cal/a.ics")), Velmor::CalDav), QString(), QByteArray(), QString()));
        QSignalSpy spy(job, &ZelJob::result);
        int code = 0;
        bool retryLater = false;
        connect(job, &ZelJob::result, this, [&]() {
            code = job->latestResponseCode();
            retryLater = job->canRetryLater();
        });
        job->start();
        QVERIFY(spy.wait(20000));
        QCOMPARE(server.requests().size(), 2);
        QCOMPARE(code, 429);
        QVERIFY(retryLater);
    }

    void pauseHoldsTheOrigin()
    {
        // The wait a server asks for covers every request to it: what is
        // waiting stays put (the answered request first when it ends), and
        // other origins go on.
        ZelIO::setMaxRequestsPerOrigin(2);
        ScriptedHttpServer server;
        ScriptedHttpServer other;
        QVERIFY(server.listen());
        QVERIFY(other.listen());
        server.expect("GET", QStringLiteral("/a"), ScriptedHttpServer::status(503).header("Retry-After", "1"));
        server.expect("GET", QStringLiteral("/a"), ScriptedHttpServer::status(200, "a", "text/plain"));
        Response b = ScriptedHttpServer::status(200, "b", "text/plain");
        b.delayMs = 100;
        server.expect("GET", QStringLiteral("/b"), b);
        server.expect("GET", QStringLiteral("/c"), ScriptedHttpServer::status(200, "c", "text/plain"));
        other.expect("GET", QStringLiteral("/d"), ScriptedHttpServer::status(200, "d", "text/plain"));

        QStringList log;
        QElapsedTimer clock;
        clock.start();
        qint64 firstA = -1;
        qint64 c = -1;
        connect(&server, &ScriptedHttpServer::requestReceived, this, [&](const ScriptedHttpServer::Request &request) {
            log.append(request.path);
            if (request.path == QLatin1String("/a") && firstA < 0) {
                firstA = clock.elapsed();
            } else if (request.path == QLatin1String("/c")) {
                c = clock.elapsed();
            }
        });
        connect(&other, &ScriptedHttpServer::requestReceived, this, [&](const ScriptedHttpServer::Request &request) {
            log.append(QStringLiteral("other") + request.path);
        });
        int results = 0;
        auto count = [&results]() {
            ++results;
        };
        connect(get(server, QStringLiteral("/a")), &ZelJob::result, this, count);
        auto *jobB = get(server, QStringLiteral("/b"));
        connect(jobB, &ZelJob::result, this, count);
        // Made when /b ended, inside the pause.
        connect(jobB, &ZelJob::result, this, [&]() {
            connect(get(other, QStringLiteral("/d")), &ZelJob::result, this, count);
        });
        connect(get(server, QStringLiteral("/c")), &ZelJob::result, this, count);
        QTRY_COMPARE_WITH_TIMEOUT(results, 4, 20000);
        QCOMPARE(log.size(), 5);
        QCOMPARE(log.mid(3), QStringList({QStringLiteral("/a"), QStringLiteral("/c")}));
        QVERIFY2(log.indexOf(QStringLiteral("other/d")) < 3, qPrintable(log.join(QLatin1Char(' '))));
        QVERIFY2(c - firstA >= 900, qPrintable(QString::number(c - firstA)));
        QVERIFY(server.allExpectationsMet());
    }

    void retryAfterValues_data()
    {
        QTest::addColumn<QByteArray>("value");
        // -1: no usable value.
        QTest::addColumn<qint64>("delay");

        QTest::newRow("seconds") << QByteArray("120") << qint64(120000);
        QTest::newRow("zero") << QByteArray("0") << qint64(0);
        QTest::newRow("spaces-around") << QByteArray(" 7 ") << qint64(7000);
        QTest::newRow("huge") << QByteArray("99999999999999999999") << std::numeric_limits<qint64>::max() / 2;
        QTest::newRow("empty") << QByteArray() << qint64(-1);
        QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
        QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
        QTest::newRow("trailing-text") << QByteArray("12 seconds") << qint64(-1);
        QTest::newRow("word") << QByteArray("soon") << qint64(-1);
        QTest::newRow("imf-fixdate") << QByteArray("Fri, 25 Dec 2026 10:00:30 GMT") << qint64(30000);
        QTest::newRow("imf-fixdate-next-year") << QByteArray("Sat, 02 Jan 2027 10:00:00 GMT") << qint64(8 * 86400000LL);
        QTest::newRow("rfc850-date") << QByteArray("Friday, 25-Dec-26 10:01:00 GMT") << qint64(60000);
        QTest::newRow("rfc850-date-last-century") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << qint64(0);
        QTest::newRow("asctime-date") << QByteArray("Fri Dec 25 10:00:05 2026") << qint64(5000);
        QTest::newRow("asctime-date-one-digit-day") << QByteArray("Sat Jan  2 10:00:00 2027") << qint64(8 * 86400000LL);
        QTest::newRow("date-past") << QByteArray("Thu, 24 Dec 2026 10:00:00 GMT") << qint64(0);
        QTest::newRow("date-not-gmt") << QByteArray("Fri, 25 Dec 2026 10:00:30 UTC") << qint64(-1);
        QTest::newRow("date-no-such-day") << QByteArray("Fri, 32 Dec 2026 10:00:30 GMT") << qint64(-1);
        QTest::newRow("date-no-such-month") << QByteArray("Fri, 25 Dez 2026 10:00:30 GMT") << qint64(-1);
        QTest::newRow("date-no-such-hour") << QByteArray("Fri, 25 Dec 2026 25:00:30 GMT") << qint64(-1);
        QTest::newRow("date-lower-case") << QByteArray("fri, 25 dec 2026 10:00:30 GMT") << qint64(-1);
    }

    void retryAfterValues()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, delay);
        const QDateTime now(QDate(2026, 12, 25), QTime(10, 0), Qt::UTC);
        const std::optional<qint64> parsed = ZelIO::Scheduler::retryAfterDelay(value, now);
        if (delay < 0) {
            QVERIFY2(!parsed, qPrintable(QString::number(parsed.value_or(0))));
        } else {
            QVERIFY(parsed);
            QCOMPARE(*parsed, delay);
        }
    }
};

QTEST_GUILESS_MAIN(tst_ZelIOScheduler)

#include "tst_zelioscheduler.moc"
