// Where a password may go: to the server it belongs to, and nowhere else.
// Every job runs with credentials in its URL while every logging category
// prints everything, and fails or succeeds in the ways that put URLs and
// server answers into texts; no log line, error text or signal argument may
// hold the password in any form, and no other origin may receive it when a
// server redirects the job there or names it in an answer. A job that allows
// no other origin sends nothing there at all.

#include "davcollectionsfetchjob.h"
#include "davcollectionsmultifetchjob.h"
#include "davitemcreatejob.h"
#include "davitemfetchjob.h"
#include "davitemmodifyjob.h"
#include "davitemsfetchjob.h"
#include "davitemslistjob.h"
#include "davjobbase.h"
#include "etagcache.h"
#include "everyjob.h"
#include "jobtestsupport.h"
#include "messagecapture.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"
#include "zelio.h"

#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTest>

using namespace Velmor;

namespace
{

// Debug output of every category, whatever the test runner's environment
// says; set before the application object reads the rules.
const bool everyCategoryLogs = qputenv("QT_LOGGING_RULES", "*.debug=true");

const QString User = QStringLiteral("alice");
// Letters and digits only, so that no encoding of a URL changes them: a text
// that holds them shows the password, in whatever form.
const QString PasswordCore = QStringLiteral("Zq7Pa55w0rd");
// Characters that a URL has to encode around it.
const QString Password = PasswordCore + QStringLiteral(":@#%/\u00fc");

/** The form of the password that @p text holds; empty when none. */
QString leakIn(const QString &text)
{
    const QStringList forms = {
        PasswordCore,
        // What a Basic Authorization header carries.
        QString::fromLatin1((User + QLatin1Char(':') + Password).toUtf8().toBase64()),
        QString::fromLatin1(Password.toUtf8().toBase64()),
    };
    for (const QString &form : forms) {
        if (text.contains(form)) {
            return form;
        }
    }
    return QString();
}

enum class Scenario {
    /** The server asks for Basic authentication and the password is right. */
    Basic,
    /** The same with Digest. */
    Digest,
    /** The server wants another password. */
    WrongPassword,
    /** Authenticated, then every answer is a 500. */
    ServerError,
    /** Nothing listens. */
    Unreachable,
    /** Every request is redirected to another origin, which asks for credentials too. */
    RedirectElsewhere,
    /** The same, for a job that allows no other origin (DavJobBase::setOtherOriginsAllowed()). */
    RedirectElsewhereRefused,
};

/** Where the account server's answers point: the hrefs and Locations in them. */
enum class Elsewhere {
    /** The account's own origin, written out in full: the credentials go along. */
    SameOrigin,
    /** Another port of 127.0.0.1. */
    OtherPort,
    /** The account's server and port under the name localhost. */
    OtherHostName,
    /** The account speaks https; the answers name plain http (another port). */
    HttpsToHttp,
};

/**
 * The account's server, whose answers name another place in every href and
 * in the Location of a PUT, and the server of another origin. Both accept
 * the password, so that a leak shows as an Authorization header answering
 * their challenge.
 */
class TwoOrigins
{
public:
    /** Listens and sets the answers up for a job of @p kind; false when it could not. */
    bool setUp(EveryJob::Kind kind, Elsewhere elsewhere)
    {
        if (elsewhere == Elsewhere::HttpsToHttp) {
            const QString tls = QStringLiteral(VELMOR_TEST_DATA_DIR "/tls/");
            const QList<QSslCertificate> certificates = QSslCertificate::fromPath(tls + QStringLiteral("loopback.crt"));
            QFile keyFile(tls + QStringLiteral("loopback.key"));
            if (!ZelIO::addCaCertificatesFromFile(tls + QStringLiteral("loopback.crt")) || certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly)
                || !account.listenTls(certificates.first(), QSslKey(keyFile.readAll(), QSsl::Rsa))) {
                return false;
            }
        } else if (!account.listen()) {
            return false;
        }
        if (!other.listen()) {
            return false;
        }
        account.requireBasicAuth(User, Password);
        other.requireBasicAuth(User, Password);

        mAccountHost = "127.0.0.1:" + QByteArray::number(account.port());
        QByteArray target;
        switch (elsewhere) {
        case Elsewhere::SameOrigin:
            target = account.url().scheme().toLatin1() + "://" + mAccountHost;
            break;
        case Elsewhere::OtherPort:
        case Elsewhere::HttpsToHttp:
            target = "http://127.0.0.1:" + QByteArray::number(other.port());
            break;
        case Elsewhere::OtherHostName:
            target = "http://localhost:" + QByteArray::number(account.port());
            break;
        }

        account.setHandler([this, kind, target](const ScriptedHttpServer::Request &request) {
            ScriptedHttpServer::Response answer = EveryJob::goodAnswer(request);
            if (request.header("Host") != mAccountHost) {
                return answer; // reached under another name: a server of its own
            }
            if (kind == EveryJob::Kind::PrincipalHomeSets && request.body.contains("current-user-principal")) {
                answer = ScriptedHttpServer::multistatus(
                    "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>/principal/</d:href><d:propstat><d:prop><d:current-user-principal>"
                    "<d:href>/principals/alice/</d:href></d:current-user-principal></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                    "</d:response></d:multistatus>");
            }
            answer.body.replace("<d:href>/", "<d:href>" + target + "/");
            if (request.method == "PUT") {
                answer.header("Location", target + "/moved/event.ics");
            }
            return answer;
        });
        other.setHandler([](const ScriptedHttpServer::Request &request) {
            return EveryJob::goodAnswer(request);
        });
        return true;
    }

    /** The requests the other origin received: the other server's, and the account server's under another name. */
    QVector<ScriptedHttpServer::Request> receivedElsewhere() const
    {
        QVector<ScriptedHttpServer::Request> received = other.requests();
        for (const ScriptedHttpServer::Request &request : account.requests()) {
            if (request.header("Host") != mAccountHost) {
                received << request;
            }
        }
        return received;
    }

    ScriptedHttpServer account;
    ScriptedHttpServer other;

private:
    QByteArray mAccountHost;
};

} // namespace

Q_DECLARE_METATYPE(Scenario)
Q_DECLARE_METATYPE(Elsewhere)

class tst_CredentialHygiene : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(everyCategoryLogs);
    }

    void noPasswordAnywhere_data()
    {
        QTest::addColumn<EveryJob::Kind>("kind");
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<bool>("succeeds");

        const QList<QPair<const char *, Scenario>> scenarios = {
            {"basic", Scenario::Basic},
            {"digest", Scenario::Digest},
            {"wrong-password", Scenario::WrongPassword},
            {"server-error", Scenario::ServerError},
            {"unreachable", Scenario::Unreachable},
            {"redirect-elsewhere", Scenario::RedirectElsewhere},
            {"redirect-elsewhere-refused", Scenario::RedirectElsewhereRefused},
        };
        for (const EveryJob::Job &job : EveryJob::all()) {
            for (const auto &scenario : scenarios) {
                const bool succeeds = scenario.second == Scenario::Basic || scenario.second == Scenario::Digest;
                QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(job.name), QLatin1String(scenario.first))))
                    << job.kind << scenario.second << succeeds;
            }
        }
    }

    void noPasswordAnywhere()
    {
        QFETCH(EveryJob::Kind, kind);
        QFETCH(Scenario, scenario);
        QFETCH(bool, succeeds);

        ScriptedHttpServer server;
        ScriptedHttpServer elsewhere;
        QVERIFY(server.listen());
        QVERIFY(elsewhere.listen());
        switch (scenario) {
        case Scenario::Digest:
            server.requireDigestAuth(User, Password);
            break;
        case Scenario::WrongPassword:
            server.requireBasicAuth(User, QStringLiteral("another one"));
            break;
        default:
            server.requireBasicAuth(User, Password);
            break;
        }
        elsewhere.requireBasicAuth(User, Password);
        server.setHandler([&](const ScriptedHttpServer::Request &request) {
            if (scenario == Scenario::ServerError) {
                // An error page that repeats what the request asked for.
                return ScriptedHttpServer::status(500, "<html>failed: " + request.target + "</html>", "text/html");
            }
            if (scenario == Scenario::RedirectElsewhere || scenario == Scenario::RedirectElsewhereRefused) {
                return ScriptedHttpServer::status(307).header("Location", elsewhere.url(request.path).toEncoded());
            }
            return EveryJob::goodAnswer(request);
        });
        elsewhere.setHandler([](const ScriptedHttpServer::Request &request) {
            return EveryJob::goodAnswer(request);
        });

        const QUrl origin = withCredentials(scenario == Scenario::Unreachable ? TestFixtures::unreachableUrl(QStringLiteral("/")) : server.url(),
                                            User, Password);
        QStringList texts;
        {
            MessageCapture capture;
            QPointer<ZelJob> job = EveryJob::make(kind, origin);
            if (scenario == Scenario::RedirectElsewhereRefused) {
                allowNoOtherOrigin(job);
            }
            auto announced = [&texts](Protocol, const QString &collectionUrl, const QString &configuredUrl) {
                texts << collectionUrl << configuredUrl;
            };
            if (auto *discovery = qobject_cast<DavCollectionsFetchJob *>(job.data())) {
                connect(discovery, &DavCollectionsFetchJob::collectionDiscovered, this, announced);
            } else if (auto *multi = qobject_cast<DavCollectionsMultiFetchJob *>(job.data())) {
                connect(multi, &DavCollectionsMultiFetchJob::collectionDiscovered, this, announced);
            }
            QVERIFY(runJob(job));
            QVERIFY(job);
            QCOMPARE(job->error() == 0, succeeds);
            if (scenario == Scenario::RedirectElsewhereRefused) {
                // Not followed, and the job says why.
                QVERIFY2(isRefusal(job), qPrintable(job->errorText()));
            }

            texts << job->errorText();
            if (auto *davJob = qobject_cast<DavJobBase *>(job.data())) {
                texts << davJob->davError().errorText() << davJob->davError().internalErrorText() << davJob->davError().translatedJobError();
            }
            // The library's own debug output, its jobs' and its transport's, was on (and so recorded).
            QVERIFY(!(capture.texts(QStringLiteral("nalta.dav"), QtDebugMsg) + capture.texts(QStringLiteral("nalta.dav.transport"), QtDebugMsg))
                         .isEmpty());
            for (const MessageCapture::Message &message : capture.messages()) {
                texts << message.text;
            }
        }
        for (const QString &text : qAsConst(texts)) {
            QVERIFY2(leakIn(text).isEmpty(), qPrintable(QStringLiteral("the password shows in: ") + text));
        }

        if (scenario == Scenario::Basic || scenario == Scenario::Digest) {
            // The credentials did go where they belong.
            QVERIFY(!server.requests().isEmpty());
            QVERIFY(server.requests().constLast().hasHeader("Authorization"));
        }
        if (scenario == Scenario::RedirectElsewhere) {
            QVERIFY(!elsewhere.requests().isEmpty());
        }
        if (scenario == Scenario::RedirectElsewhereRefused) {
            QVERIFY(elsewhere.requests().isEmpty());
        }
        for (const ScriptedHttpServer::Request &request : elsewhere.requests()) {
            QVERIFY2(!request.hasHeader("Authorization"), request.target.constData());
            QVERIFY(leakIn(QString::fromUtf8(request.target)).isEmpty());
        }
    }

    // The hrefs of listings, multigets, home sets, principals, principal
    // collections and the Location of a PUT name other origins. The jobs
    // and what a client does next with the URLs they hand back (fetch an
    // item, list a collection) never send the account's credentials there.
    void hrefsElsewhere_data()
    {
        QTest::addColumn<EveryJob::Kind>("kind");
        QTest::addColumn<Elsewhere>("elsewhere");

        const QList<QPair<const char *, EveryJob::Kind>> kinds = {
            {"items-list", EveryJob::Kind::ItemsList},
            {"items-fetch", EveryJob::Kind::ItemsFetch},
            {"collections-fetch", EveryJob::Kind::CollectionsFetch},
            {"principal-home-sets", EveryJob::Kind::PrincipalHomeSets},
            {"principal-search", EveryJob::Kind::PrincipalSearch},
            {"item-create", EveryJob::Kind::ItemCreate},
            {"item-modify", EveryJob::Kind::ItemModify},
        };
        for (const auto &kind : kinds) {
            for (const auto &place : places()) {
                QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(kind.first), QLatin1String(place.first))))
                    << kind.second << place.second;
            }
        }
    }

    void hrefsElsewhere()
    {
        QFETCH(EveryJob::Kind, kind);
        QFETCH(Elsewhere, elsewhere);

        TwoOrigins servers;
        QVERIFY(servers.setUp(kind, elsewhere));
        const QUrl accountUrl = servers.account.url();

        QPointer<ZelJob> job = EveryJob::make(kind, withCredentials(accountUrl, User, Password));
        QVERIFY(runJob(job));
        QVERIFY(job);

        // The URLs handed back, and the requests a client makes with them next.
        QVector<QUrl> handedBack;
        QVector<ZelJob *> next;
        if (auto *list = qobject_cast<DavItemsListJob *>(job.data())) {
            for (const DavItem &item : list->items()) {
                handedBack << item.url().url();
                next << new DavItemFetchJob(item);
            }
        } else if (auto *fetch = qobject_cast<DavItemsFetchJob *>(job.data())) {
            for (const DavItem &item : fetch->items()) {
                handedBack << item.url().url();
                next << new DavItemFetchJob(item);
            }
        } else if (auto *discovery = qobject_cast<DavCollectionsFetchJob *>(job.data())) {
            for (const DavCollection &collection : discovery->collections()) {
                handedBack << collection.url().url();
                next << new DavItemsListJob(collection.url(), std::make_shared<EtagCache>());
            }
        } else if (auto *create = qobject_cast<DavItemCreateJob *>(job.data())) {
            handedBack << create->item().url().url();
        } else if (auto *modify = qobject_cast<DavItemModifyJob *>(job.data())) {
            handedBack << modify->item().url().url();
        }
        const bool resultsExpected = kind != EveryJob::Kind::PrincipalHomeSets && kind != EveryJob::Kind::PrincipalSearch;
        QCOMPARE(handedBack.isEmpty(), !resultsExpected);
        const int jobError = job->error();
        for (const QUrl &url : qAsConst(handedBack)) {
            const bool atAccount = url.scheme() == accountUrl.scheme() && url.host() == accountUrl.host() && url.port() == accountUrl.port();
            QCOMPARE(atAccount, elsewhere == Elsewhere::SameOrigin);
            QCOMPARE(url.userName(), atAccount ? User : QString());
            QCOMPARE(url.password(), atAccount ? Password : QString());
        }
        for (ZelJob *followUp : qAsConst(next)) {
            QVERIFY(runJob(followUp));
        }

        if (elsewhere == Elsewhere::SameOrigin) {
            // The rule is no blanket refusal: the account's own origin, written
            // out in full, is answered with the credentials.
            QCOMPARE(jobError, 0);
            QVERIFY(servers.account.requests().constLast().hasHeader("Authorization"));
            QVERIFY(servers.receivedElsewhere().isEmpty());
            return;
        }
        const QVector<ScriptedHttpServer::Request> received = servers.receivedElsewhere();
        // The other origin was asked, and never with the password.
        QVERIFY(!received.isEmpty());
        for (const ScriptedHttpServer::Request &request : qAsConst(received)) {
            QVERIFY2(!request.hasHeader("Authorization"), request.method + ' ' + request.target);
        }
    }

    // A Location in the answer to a PUT names where the item is now; the
    // job then reads the item's ETag there, and without credentials when it
    // is another origin.
    void locationElsewhere_data()
    {
        QTest::addColumn<EveryJob::Kind>("kind");
        QTest::newRow("item-create") << EveryJob::Kind::ItemCreate;
        QTest::newRow("item-modify") << EveryJob::Kind::ItemModify;
    }

    void locationElsewhere()
    {
        QFETCH(EveryJob::Kind, kind);

        ScriptedHttpServer server;
        ScriptedHttpServer elsewhere;
        QVERIFY(server.listen());
        QVERIFY(elsewhere.listen());
        server.requireBasicAuth(User, Password);
        elsewhere.requireBasicAuth(User, Password);
        server.setHandler([&elsewhere](const ScriptedHttpServer::Request &request) {
            ScriptedHttpServer::Response answer = EveryJob::goodAnswer(request);
            if (request.method == "PUT") {
                answer.header("Location", elsewhere.url(QStringLiteral("/moved/event.ics")).toEncoded());
            }
            return answer;
        });

        QPointer<ZelJob> job = EveryJob::make(kind, withCredentials(server.url(), User, Password));
        QVERIFY(runJob(job));
        QVERIFY(job);
        // The change itself went through; only the ETag could not be read.
        QCOMPARE(job->error(), 0);
        QVERIFY(!elsewhere.requests().isEmpty());
        for (const ScriptedHttpServer::Request &request : elsewhere.requests()) {
            QVERIFY(!request.hasHeader("Authorization"));
        }
    }

    // With other origins not allowed, a URL that an answer names elsewhere
    // (a home set, a principal, a principal collection, a Location) is not
    // requested at all, with or without credentials. A lookup that needs it
    // fails and says why; a change that went through only skips reading
    // back its ETag there.
    void otherOriginsNotRequested_data()
    {
        QTest::addColumn<EveryJob::Kind>("kind");
        QTest::addColumn<Elsewhere>("elsewhere");
        QTest::addColumn<bool>("fails");

        const QList<QPair<const char *, EveryJob::Kind>> lookups = {
            {"collections-fetch", EveryJob::Kind::CollectionsFetch},
            {"collections-multi-fetch", EveryJob::Kind::CollectionsMultiFetch},
            {"principal-home-sets", EveryJob::Kind::PrincipalHomeSets},
            {"principal-search", EveryJob::Kind::PrincipalSearch},
        };
        const QList<QPair<const char *, EveryJob::Kind>> changes = {
            {"item-create", EveryJob::Kind::ItemCreate},
            {"item-modify", EveryJob::Kind::ItemModify},
        };
        for (const auto &place : places()) {
            for (const auto &kind : lookups + changes) {
                const bool fails = lookups.contains(kind) && place.second != Elsewhere::SameOrigin;
                QTest::newRow(qPrintable(QStringLiteral("%1/%2").arg(QLatin1String(kind.first), QLatin1String(place.first))))
                    << kind.second << place.second << fails;
            }
        }
    }

    void otherOriginsNotRequested()
    {
        QFETCH(EveryJob::Kind, kind);
        QFETCH(Elsewhere, elsewhere);
        QFETCH(bool, fails);

        TwoOrigins servers;
        QVERIFY(servers.setUp(kind, elsewhere));
        QPointer<ZelJob> job = EveryJob::make(kind, withCredentials(servers.account.url(), User, Password));
        allowNoOtherOrigin(job);
        QVERIFY(runJob(job));
        QVERIFY(job);

        QVERIFY(!servers.account.requests().isEmpty());
        for (const ScriptedHttpServer::Request &request : servers.receivedElsewhere()) {
            QFAIL(qPrintable(QStringLiteral("requested elsewhere: %1 %2").arg(QString::fromLatin1(request.method), QString::fromUtf8(request.target))));
        }
        if (!fails) {
            QCOMPARE(job->error(), 0);
        } else {
            QVERIFY(job->error() != 0);
            QVERIFY2(isRefusal(job), qPrintable(job->errorText()));
        }
        DavItem changed;
        if (auto *create = qobject_cast<DavItemCreateJob *>(job.data())) {
            changed = create->item();
        } else if (auto *modify = qobject_cast<DavItemModifyJob *>(job.data())) {
            changed = modify->item();
        } else {
            return;
        }
        // The item is where the server said, without an ETag when nobody
        // could ask there.
        const QUrl itemUrl = changed.url().url();
        QCOMPARE(itemUrl.path(), QStringLiteral("/moved/event.ics"));
        QCOMPARE(ZelIO::isSameOrigin(itemUrl, servers.account.url()), elsewhere == Elsewhere::SameOrigin);
        QCOMPARE(itemUrl.userName().isEmpty(), elsewhere != Elsewhere::SameOrigin);
        QCOMPARE(changed.etag().isEmpty(), elsewhere != Elsewhere::SameOrigin);
    }

private:
    /** Where the account server's answers point, by row tag. */
    static QList<QPair<const char *, Elsewhere>> places()
    {
        return {
            {"same-origin", Elsewhere::SameOrigin},
            {"other-port", Elsewhere::OtherPort},
            {"other-host-name", Elsewhere::OtherHostName},
            {"https-to-http", Elsewhere::HttpsToHttp},
        };
    }

    static void allowNoOtherOrigin(ZelJob *job)
    {
        if (auto *davJob = qobject_cast<DavJobBase *>(job)) {
            QVERIFY(davJob->otherOriginsAllowed());
            davJob->setOtherOriginsAllowed(false);
        } else {
            auto *multi = qobject_cast<DavCollectionsMultiFetchJob *>(job);
            QVERIFY(multi);
            multi->setOtherOriginsAllowed(false);
        }
    }

    /** Whether @p job failed because a request to another origin was refused. */
    static bool isRefusal(ZelJob *job)
    {
        // Principal search reports a search without answer by the transport's own code.
        if (job->error() == ZelIO::ErrorOtherOriginRefused) {
            return true;
        }
        if (auto *davJob = qobject_cast<DavJobBase *>(job)) {
            return davJob->davError().jobErrorCode() == ZelIO::ErrorOtherOriginRefused;
        }
        // The multi-fetch hands on its discovery's error text.
        return job->errorText().contains(QLatin1String("another origin"));
    }
};

QTEST_GUILESS_MAIN(tst_CredentialHygiene)

#include "tst_credentialhygiene.moc"
