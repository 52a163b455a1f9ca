// Every job against a server that misbehaves in every way we know of: no
// server, a connection that breaks in the middle of the body, a stall, error
// statuses, endless redirections, a body of hundreds of megabytes, invalid
// UTF-8, entity bombs and bodies that are no XML. Each job has to end with
// its result and the error number its documentation gives, in bounded time
// and memory. The same jobs then run over TLS against an untrusted and a
// trusted certificate.

#include "davitemfetchjob.h"
#include "everyjob.h"
#include "jobtestsupport.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"
#include "zelio.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslKey>
#include <QTest>

#include <algorithm>

using namespace Velmor;

namespace
{

using JobKind = EveryJob::Kind;

enum class Fault {
    None,
    ConnectionRefused,
    ResetMidBody,
    TruncatedChunked,
    Stall,
    ServerError,
    RedirectLoop,
    HugeBody,
    HugeBodyAnnounced,
    /** HugeBody and HugeBodyAnnounced (8 GiB) once the server's challenge was answered. */
    HugeBodyAfterChallenge,
    HugeBodyAnnouncedAfterChallenge,
    /** The head at once, then the body one byte every few seconds: the transfer times out after the status came. */
    TrickleMidBody,
    /** The body one byte at a time, never silent for long: only the request deadline ends it. */
    TricklePastDeadline,
    InvalidUtf8,
    EntityBomb,
    NotXml,
};

} // namespace

Q_DECLARE_METATYPE(Fault)

namespace
{

// Larger than any limit a test sets, and several hundred megabytes, as the
// body of a broken or hostile server.
constexpr qint64 HugeBodySize = qint64(400) * 1024 * 1024;
constexpr qint64 TestResponseLimit = qint64(4) * 1024 * 1024;
constexpr qint64 DefaultResponseLimit = qint64(256) * 1024 * 1024;
constexpr int TestTransferTimeout = 500;
constexpr int TestRequestDeadline = 600;
// What an announced body of the challenge faults claims: 8 GiB.
constexpr qint64 AnnouncedHugeSize = qint64(8) * 1024 * 1024 * 1024;

const QByteArray Xml = "application/xml; charset=utf-8";

// What the good answers carry as text; the invalid-UTF-8 fault replaces it.
const QByteArray Text = "Work";
const QByteArray InvalidUtf8Text = "W\xff\xfe\xc3(\xed\xa0\x80rk";

/** @p good as a server with @p fault sends it. */
ScriptedHttpServer::Response faulty(const ScriptedHttpServer::Request &request, ScriptedHttpServer::Response good, Fault fault)
{
    const bool xml = request.method == "PROPFIND" || request.method == "REPORT" || request.method == "PROPPATCH";
    // Answers without a body get one of a type the transport can tell is
    // complete, so that a cut through it is seen whatever the timing.
    auto withBody = [&good]() {
        if (good.body.isEmpty()) {
            good.status = good.status == 204 ? 200 : good.status;
            good.body = EveryJob::ics("body");
            good.header("Content-Type", "text/calendar");
        }
    };
    switch (fault) {
    case Fault::None:
    case Fault::ConnectionRefused:
    case Fault::InvalidUtf8:
        return good;
    case Fault::ResetMidBody:
        withBody();
        good.dropAfterBodyBytes = good.body.size() / 2;
        return good;
    case Fault::TruncatedChunked:
        withBody();
        good.chunked = true;
        good.dropAfterBodyBytes = good.body.size() / 2;
        return good;
    case Fault::TrickleMidBody:
        withBody();
        good.trickleIntervalMs = 4 * TestTransferTimeout;
        return good;
    case Fault::TricklePastDeadline:
        withBody();
        good.trickleIntervalMs = TestRequestDeadline / 6;
        return good;
    case Fault::Stall: {
        ScriptedHttpServer::Response stalled;
        stalled.stall = true;
        return stalled;
    }
    case Fault::ServerError:
        return ScriptedHttpServer::status(503, "<html><body>Service Unavailable</body></html>", "text/html");
    case Fault::RedirectLoop:
        // Back to where the request went; 307 keeps method and body.
        return ScriptedHttpServer::status(307).header("Location", request.target);
    case Fault::HugeBody:
    case Fault::HugeBodyAnnounced:
    case Fault::HugeBodyAfterChallenge:
    case Fault::HugeBodyAnnouncedAfterChallenge: {
        withBody();
        ScriptedHttpServer::Response huge = good;
        huge.body = xml ? QByteArray("<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">") : QByteArray("BEGIN:VCALENDAR\r\n");
        huge.streamedPattern = xml ? QByteArray("<d:response><d:href>/cal/x.ics</d:href></d:response>\n") : QByteArray("X-FILL:0123456789\r\n");
        huge.streamedBodySize = HugeBodySize;
        if (fault == Fault::HugeBodyAnnounced) {
            huge.header("Content-Length", QByteArray::number(HugeBodySize));
        } else if (fault == Fault::HugeBodyAnnouncedAfterChallenge) {
            // Only the head goes out before the transport refuses the length.
            huge.streamedBodySize = AnnouncedHugeSize;
            huge.header("Content-Length", QByteArray::number(AnnouncedHugeSize));
        }
        return huge;
    }
    case Fault::EntityBomb: {
        // One entity within the parser's limit per reference, used 20,000
        // times: a 60 KB body that the DOM would hold as 40 MB of text.
        const QByteArray bomb = "<?xml version=\"1.0\"?><!DOCTYPE d:multistatus [<!ENTITY a \"" + QByteArray(2000, 'a')
            + "\">]><d:multistatus xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>/home/cal/</d:href>"
              "<d:propstat><d:prop><d:displayname>"
            + QByteArray("&a;").repeated(20000)
            + "</d:displayname><d:resourcetype><d:collection/><c:calendar/></d:resourcetype></d:prop>"
              "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>";
        ScriptedHttpServer::Response answer = ScriptedHttpServer::status(good.status == 204 ? 200 : good.status, bomb, Xml);
        answer.status = xml ? 207 : answer.status;
        answer.chunked = true; // the transport reads chunked XML once more to see whether it is complete
        return answer;
    }
    case Fault::NotXml: {
        const QByteArray garbage = QByteArray("<html><body><h1>It works!</h1>") + QByteArray("\x00\x01\x02\xff binary", 12) + "</html>";
        return ScriptedHttpServer::status(xml ? 207 : (good.status == 204 ? 200 : good.status), garbage, Xml);
    }
    }
    return good;
}

struct JobInfo {
    JobKind kind;
    /** The error number of a failure without a usable answer. */
    int transportFailure;
    /** The error number of a 5xx answer. */
    int serverError;
    /** The error number of a body that is no XML at all (0: none). */
    int unreadableBody;
    /** Whether the job gives a list of results (collections, items ...); false: it only succeeds or fails. */
    bool hasResults;
    /** Whether the job's result still holds something after an unreadable body (an item's raw data). */
    bool keepsUnreadableBody;
};

/** What each job reports, by kind. */
const QVector<JobInfo> &jobs()
{
    static const QVector<JobInfo> all = {
        {JobKind::ItemFetch, RequestFailed, RequestFailed, 0, true, true},
        {JobKind::ItemCreate, ItemCreateFailed, ItemCreateFailed, 0, false, false},
        {JobKind::ItemModify, ItemModifyFailed, ItemModifyFailed, 0, false, false},
        {JobKind::ItemDelete, ItemDeleteFailed, ItemDeleteFailed, 0, false, false},
        {JobKind::CollectionModify, CollectionModifyFailed, CollectionModifyFailed, 0, false, false},
        {JobKind::CollectionDelete, CollectionDeleteFailed, CollectionDeleteFailed, 0, false, false},
        {JobKind::CollectionsFetch, RequestFailed, RequestFailed, InvalidCollectionResponse, true, false},
        {JobKind::CollectionsMultiFetch, RequestFailed, RequestFailed, InvalidCollectionResponse, true, false},
        {JobKind::ItemsList, RequestFailed, RequestFailed, InvalidCollectionResponse, true, false},
        {JobKind::ItemsFetch, RequestFailed, RequestFailed, InvalidCollectionResponse, true, false},
        {JobKind::PrincipalHomeSets, RequestFailed, RequestFailed, 0, true, false},
        {JobKind::PrincipalSearch, RequestFailed, RequestFailed, 0, true, false},
    };
    return all;
}

const JobInfo &expected(JobKind kind)
{
    const auto &table = jobs();
    return *std::find_if(table.cbegin(), table.cend(), [kind](const JobInfo &info) {
        return info.kind == kind;
    });
}

// The peak resident set size of this process, and its reset (Linux 4.0).
qint64 peakRssBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const auto lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
        }
    }
    return -1;
}

bool resetPeakRss()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// What a body held in memory may cost beyond its own size: the transport's
// copies while it grows, the allocator's slack, and under AddressSanitizer
// the quarantine of freed blocks.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAsan = true;
#else
constexpr bool UnderAsan = false;
#endif
#else
constexpr bool UnderAsan = false;
#endif

qint64 memoryBound(qint64 limit)
{
    return (UnderAsan ? 3 : 2) * limit + qint64(96) * 1024 * 1024;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_FaultInjection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup()
    {
        ZelIO::setTransferTimeout(60000);
        ZelIO::setMaxResponseSize(DefaultResponseLimit);
        ZelIO::setMaxRedirections(10);
        ZelIO::setRequestDeadline(0);
    }

    void everyFault_data()
    {
        QTest::addColumn<JobKind>("kind");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("faultFrom");
        QTest::addColumn<int>("expectedError");
        QTest::addColumn<int>("expectedJobError");
        QTest::addColumn<int>("expectedResponseCode");
        QTest::addColumn<int>("expectedResults");

        // -1: not checked. The transport's codes (ZelIO::Error) in the job error.
        for (const EveryJob::Job &each : EveryJob::all()) {
            const JobInfo &job = expected(each.kind);
            const bool transfer = job.kind == JobKind::ItemFetch || job.kind == JobKind::ItemCreate || job.kind == JobKind::ItemModify
                || job.kind == JobKind::ItemDelete || job.kind == JobKind::CollectionDelete;
            const int none = job.hasResults ? 0 : -1;
            const int one = job.hasResults ? 1 : -1;
            auto row = [&each](const char *fault) -> QTestData & {
                return QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(each.name), QLatin1String(fault))));
            };
            row("no-fault") << job.kind << Fault::None << 1 << 0 << 0 << -1 << one;
            row("connection-refused") << job.kind << Fault::ConnectionRefused << 1 << job.transportFailure << int(ZelIO::ErrorConnectionRefused) << 0 << none;
            row("reset-mid-body") << job.kind << Fault::ResetMidBody << 1 << job.transportFailure << int(ZelIO::ErrorConnectionClosed) << -1 << none;
            row("truncated-chunked-body") << job.kind << Fault::TruncatedChunked << 1 << job.transportFailure << int(ZelIO::ErrorConnectionClosed) << -1
                                          << none;
            row("stall-past-timeout") << job.kind << Fault::Stall << 1 << job.transportFailure << int(ZelIO::ErrorTimeout) << 0 << none;
            row("503-server-error") << job.kind << Fault::ServerError << 1 << job.serverError << (transfer ? int(ZelIO::ErrorHttpStatus) : 0) << 503
                                    << none;
            if (job.kind == JobKind::ItemCreate) {
                // The creation follows redirections itself: after the fifth
                // the error number is the status plus 100, without text.
                row("redirect-loop") << job.kind << Fault::RedirectLoop << 1 << 307 + 100 << 0 << 307 << none;
            } else {
                row("redirect-loop") << job.kind << Fault::RedirectLoop << 1 << job.transportFailure << int(ZelIO::ErrorTooManyRedirects) << -1 << none;
            }
            row("huge-body") << job.kind << Fault::HugeBody << 1 << job.transportFailure << int(ZelIO::ErrorResponseTooLarge) << -1 << none;
            row("huge-body-announced") << job.kind << Fault::HugeBodyAnnounced << 1 << job.transportFailure << int(ZelIO::ErrorResponseTooLarge) << -1
                                       << none;
            // The 401 before names no cause: the size limit does.
            row("huge-body-after-challenge") << job.kind << Fault::HugeBodyAfterChallenge << 1 << job.transportFailure
                                             << int(ZelIO::ErrorResponseTooLarge) << 0 << none;
            row("8-gib-announced-after-challenge") << job.kind << Fault::HugeBodyAnnouncedAfterChallenge << 1 << job.transportFailure
                                                   << int(ZelIO::ErrorResponseTooLarge) << 0 << none;
            // The status came (207, 200, 201 ...), the body never did in time.
            row("timeout-mid-body") << job.kind << Fault::TrickleMidBody << 1 << job.transportFailure << int(ZelIO::ErrorTimeout) << 0 << none;
            row("trickle-past-deadline") << job.kind << Fault::TricklePastDeadline << 1 << job.transportFailure << int(ZelIO::ErrorDeadlineExceeded)
                                         << 0 << none;
            // Every job reads its XML answers through QXmlStreamReader,
            // which holds bytes that are not in the declared encoding for a
            // fatal error (XML 1.0 §4.3.3): an answer that carries them
            // (the listings, the multiget, the principal search) is read as
            // no XML at all. The item's data are no XML.
            if (job.kind == JobKind::ItemsList || job.kind == JobKind::ItemsFetch || job.kind == JobKind::CollectionsFetch
                || job.kind == JobKind::CollectionsMultiFetch || job.kind == JobKind::PrincipalSearch) {
                row("invalid-utf-8") << job.kind << Fault::InvalidUtf8 << 1 << job.unreadableBody << 0 << -1 << none;
            } else {
                row("invalid-utf-8") << job.kind << Fault::InvalidUtf8 << 1 << 0 << 0 << -1 << one;
            }
            const int unreadable = job.keepsUnreadableBody ? one : none;
            row("entity-bomb") << job.kind << Fault::EntityBomb << 1 << job.unreadableBody << 0 << -1 << unreadable;
            row("not-xml") << job.kind << Fault::NotXml << 1 << job.unreadableBody << 0 << -1 << unreadable;
        }

        // Faults in a later request of jobs that send several.
        QTest::newRow("collections-fetch/listing-503") << JobKind::CollectionsFetch << Fault::ServerError << 2 << int(RequestFailed) << 0 << 503 << 0;
        QTest::newRow("collections-fetch/listing-entity-bomb")
            << JobKind::CollectionsFetch << Fault::EntityBomb << 2 << int(InvalidCollectionResponse) << 0 << -1 << 0;
        // A search failing in the transport ends the job with the
        // transport's own code and text, and no job error of its own.
        QTest::newRow("principal-search/search-stall") << JobKind::PrincipalSearch << Fault::Stall << 2 << int(ZelIO::ErrorTimeout) << 0 << 0 << 0;
        QTest::newRow("principal-search/search-503") << JobKind::PrincipalSearch << Fault::ServerError << 2 << int(ServerFailure) << 0 << 503 << 0;
        QTest::newRow("principal-search/search-huge-body") << JobKind::PrincipalSearch << Fault::HugeBody << 2 << int(ZelIO::ErrorResponseTooLarge)
                                                           << 0 << -1 << 0;
        // A failed refresh of the ETag does not undo a change that was made.
        QTest::newRow("item-create/refresh-reset") << JobKind::ItemCreate << Fault::ResetMidBody << 2 << 0 << 0 << -1 << -1;
        QTest::newRow("item-modify/refresh-stall") << JobKind::ItemModify << Fault::Stall << 2 << 0 << 0 << -1 << -1;
    }

    void everyFault()
    {
        QFETCH(JobKind, kind);
        QFETCH(Fault, fault);
        QFETCH(int, faultFrom);
        QFETCH(int, expectedError);
        QFETCH(int, expectedJobError);
        QFETCH(int, expectedResponseCode);
        QFETCH(int, expectedResults);

        const bool afterChallenge = fault == Fault::HugeBodyAfterChallenge || fault == Fault::HugeBodyAnnouncedAfterChallenge;
        const bool huge = fault == Fault::HugeBody || fault == Fault::HugeBodyAnnounced || afterChallenge;
        if (fault == Fault::Stall || fault == Fault::TrickleMidBody) {
            ZelIO::setTransferTimeout(TestTransferTimeout);
        }
        if (huge) {
            ZelIO::setMaxResponseSize(TestResponseLimit);
        }
        if (fault == Fault::TricklePastDeadline) {
            ZelIO::setRequestDeadline(TestRequestDeadline);
        }

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        if (afterChallenge) {
            server.requireBasicAuth(QStringLiteral("alice"), QStringLiteral("pw"));
        }
        int requestNumber = 0;
        server.setHandler([&](const ScriptedHttpServer::Request &request) {
            const bool faulted = ++requestNumber >= faultFrom;
            const QByteArray text = faulted && fault == Fault::InvalidUtf8 ? InvalidUtf8Text : Text;
            const ScriptedHttpServer::Response good = EveryJob::goodAnswer(request, text);
            return faulted ? faulty(request, good, fault) : good;
        });
        QUrl origin = fault == Fault::ConnectionRefused ? TestFixtures::unreachableUrl(QStringLiteral("/")) : server.url();
        if (afterChallenge) {
            origin = withCredentials(origin, QStringLiteral("alice"), QStringLiteral("pw"));
        }

        QVERIFY(resetPeakRss());
        const qint64 peakBefore = peakRssBytes();
        QPointer<ZelJob> job = EveryJob::make(kind, origin);
        QVERIFY(runJob(job));
        QVERIFY(job);

        QCOMPARE(job->error(), expectedError);
        // A failure always comes with its message; only the creation's
        // redirection limit has a number alone.
        QCOMPARE(job->errorText().isEmpty(), expectedError == 0 || (kind == JobKind::ItemCreate && fault == Fault::RedirectLoop));
        if (auto *davJob = qobject_cast<DavJobBase *>(job.data())) {
            QCOMPARE(davJob->davError().jobErrorCode(), expectedJobError);
            if (expectedResponseCode >= 0) {
                QCOMPARE(davJob->latestResponseCode(), expectedResponseCode);
            }
            // The library's own numbers (not the transport's, which the
            // search passes on) come with the message of their Error.
            if (expectedError >= RequestFailed && fault != Fault::RedirectLoop) {
                QCOMPARE(davJob->errorText(), davJob->davError().errorText());
            }
            if (expectedError >= RequestFailed && ZelIO::isTransportFailure(expectedJobError)) {
                checkTransportCauseFirst(davJob);
            }
        }
        if (expectedResults >= 0) {
            QCOMPARE(EveryJob::resultCount(kind, job), expectedResults);
        }
        if (afterChallenge) {
            // The challenge was answered: the limit struck the second answer.
            QVERIFY(server.requests().size() >= 2);
            QVERIFY(server.requests().constLast().hasHeader("Authorization"));
        }
        if (huge) {
            // The body went over the limit and was dropped, never held whole.
            const qint64 grown = peakRssBytes() - peakBefore;
            qInfo("peak RSS grew by %lld MiB", grown >> 20);
            QVERIFY2(grown < memoryBound(TestResponseLimit), qPrintable(QStringLiteral("peak RSS grew by %1 MiB").arg(grown >> 20)));
        }
    }

    // The limit as shipped: a body larger than it costs at most about the
    // limit itself, and a body announced larger costs nothing.
    void hugeBodyWithDefaultLimit_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("chunked") << false;
        QTest::newRow("content-length") << true;
    }

    void hugeBodyWithDefaultLimit()
    {
        QFETCH(bool, announced);
        QCOMPARE(ZelIO::maxResponseSize(), DefaultResponseLimit);

        ScriptedHttpServer server;
        QVERIFY(server.listen());
        ScriptedHttpServer::Response huge = ScriptedHttpServer::status(200, "BEGIN:VCALENDAR\r\n", "text/calendar");
        huge.streamedPattern = "X-FILL:0123456789abcdef0123456789abcdef\r\n";
        huge.streamedBodySize = DefaultResponseLimit + qint64(300) * 1024 * 1024;
        if (announced) {
            huge.header("Content-Length", QByteArray::number(huge.streamedBodySize));
        }
        server.expect("GET", QStringLiteral("/cal/huge.ics"), huge);

        QVERIFY(resetPeakRss());
        const qint64 peakBefore = peakRssBytes();
        QPointer<DavItemFetchJob> job =
            new DavItemFetchJob(DavItem(DavUrl(server.url(QStringLiteral("/cal/huge.ics")), CalDav), QString(), QByteArray(), QString()));
        QSignalSpy spy(job.data(), &ZelJob::result);
        job->start();
        QVERIFY(spy.wait(120000));
        QCOMPARE(job->error(), int(RequestFailed));
        QCOMPARE(job->davError().jobErrorCode(), int(ZelIO::ErrorResponseTooLarge));
        const qint64 grown = peakRssBytes() - peakBefore;
        qInfo("peak RSS grew by %lld MiB for a %lld MiB body", grown >> 20, huge.streamedBodySize >> 20);
        QVERIFY2(grown < memoryBound(announced ? 0 : DefaultResponseLimit), qPrintable(QStringLiteral("peak RSS grew by %1 MiB").arg(grown >> 20)));
    }

    // TLS: the same jobs against a server whose certificate nobody trusts,
    // then (once it is trusted) against the same server again. The trust
    // stays for the rest of the process, so these run last, untrusted first.
    void tlsUntrusted_data()
    {
        tlsRows();
    }

    void tlsUntrusted()
    {
        QFETCH(JobKind, kind);
        QFETCH(int, transportFailure);

        ScriptedHttpServer server;
        QVERIFY(serveTls(server));
        QPointer<ZelJob> job = EveryJob::make(kind, server.url());
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), transportFailure);
        if (auto *davJob = qobject_cast<DavJobBase *>(job.data())) {
            QCOMPARE(davJob->davError().jobErrorCode(), int(ZelIO::ErrorTlsFailed));
            QCOMPARE(davJob->latestResponseCode(), 0);
        }
        QVERIFY(!job->errorText().isEmpty());
        // Nothing was ever read from the untrusted server.
        QVERIFY(server.requests().isEmpty());
    }

    void tlsTrusted_data()
    {
        tlsRows();
    }

    void tlsTrusted()
    {
        QFETCH(JobKind, kind);

        QVERIFY(ZelIO::addCaCertificatesFromFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.crt")));
        ScriptedHttpServer server;
        QVERIFY(serveTls(server));
        QPointer<ZelJob> job = EveryJob::make(kind, server.url());
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), 0);
        QVERIFY(!server.requests().isEmpty());
        const int results = EveryJob::resultCount(kind, job);
        QVERIFY(results == -1 || results == 1);
    }

    // A redirection from https to http is refused by the transport (and by
    // the item creation, which follows redirections itself): the refusal is
    // the cause, not the 307 that asked for it.
    void insecureRedirectNamesItsCause_data()
    {
        tlsRows();
    }

    void insecureRedirectNamesItsCause()
    {
        QFETCH(JobKind, kind);
        QFETCH(int, transportFailure);

        QVERIFY(ZelIO::addCaCertificatesFromFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.crt")));
        ScriptedHttpServer plain;
        QVERIFY(plain.listen());
        ScriptedHttpServer server;
        QVERIFY(serveTls(server));
        server.setHandler([&plain](const ScriptedHttpServer::Request &request) {
            return ScriptedHttpServer::status(307).header("Location", plain.url(request.path).toEncoded());
        });
        QPointer<ZelJob> job = EveryJob::make(kind, server.url());
        QVERIFY(runJob(job));
        QVERIFY(job);
        QCOMPARE(job->error(), transportFailure);
        auto *davJob = qobject_cast<DavJobBase *>(job.data());
        if (davJob) {
            QCOMPARE(davJob->davError().jobErrorCode(), int(ZelIO::ErrorInsecureRedirect));
            checkTransportCauseFirst(davJob);
        } else {
            // The multi-fetch passes on what its discovery reported.
            QVERIFY(job->errorText().contains(ZelIO::buildErrorString(ZelIO::ErrorInsecureRedirect, plain.url(QStringLiteral("/principal/")).toString())));
        }
        QVERIFY(plain.requests().isEmpty());
    }

private:
    /**
     * What a job that failed in the transport reports: the transport's code
     * and text, no HTTP status (an earlier answer's least of all), and a
     * message made of the transport's text and number, not of a status.
     */
    static void checkTransportCauseFirst(DavJobBase *job)
    {
        const Error error = job->davError();
        QCOMPARE(job->latestResponseCode(), 0);
        QCOMPARE(error.responseCode(), 0);
        const QString cause = ZelIO::buildErrorString(error.jobErrorCode(), error.internalErrorText());
        QVERIFY(!error.internalErrorText().isEmpty());
        QVERIFY2(job->errorText().contains(cause), qPrintable(job->errorText()));
        QVERIFY2(job->errorText().contains(QStringLiteral("(%1)").arg(error.jobErrorCode())), qPrintable(job->errorText()));
        for (const char *status : {"Invalid username/password", "HTTP error", "Access forbidden", "Resource not found"}) {
            QVERIFY2(!job->errorText().contains(QLatin1String(status)), qPrintable(job->errorText()));
        }
    }

    static void tlsRows()
    {
        QTest::addColumn<JobKind>("kind");
        QTest::addColumn<int>("transportFailure");
        for (const EveryJob::Job &job : EveryJob::all()) {
            QTest::newRow(job.name) << job.kind << expected(job.kind).transportFailure;
        }
    }

    /** Makes @p server a well-behaved one over TLS with the loopback certificate. */
    static bool serveTls(ScriptedHttpServer &server)
    {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.crt"));
        const QSslKey key(readFile(QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/loopback.key")), QSsl::Rsa);
        server.setHandler([](const ScriptedHttpServer::Request &request) {
            return EveryJob::goodAnswer(request, Text);
        });
        return !certificates.isEmpty() && server.listenTls(certificates.first(), key);
    }
};

QTEST_GUILESS_MAIN(tst_FaultInjection)

#include "tst_faultinjection.moc"
