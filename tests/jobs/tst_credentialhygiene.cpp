// Where a password may go: to the server it belongs to, and nowhere else.
// Every job runs with credentials in its URL while every logging category
// prints everything, and fails or succeeds in the ways that put URLs and
// server answers into texts; no log line, error text or signal argument may
// hold the password in any form, and no other origin may receive it when a
// server redirects the job there.

#include "davcollectionsfetchjob.h"
#include "davcollectionsmultifetchjob.h"
#include "davjobbase.h"
#include "everyjob.h"
#include "jobtestsupport.h"
#include "messagecapture.h"
#include "scriptedhttpserver.h"
#include "testfixtures.h"

#include <QPointer>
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
};

} // namespace

Q_DECLARE_METATYPE(Scenario)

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
            if (scenario == Scenario::RedirectElsewhere) {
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
        for (const ScriptedHttpServer::Request &request : elsewhere.requests()) {
            QVERIFY2(!request.hasHeader("Authorization"), request.target.constData());
            QVERIFY(leakIn(QString::fromUtf8(request.target)).isEmpty());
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
};

QTEST_GUILESS_MAIN(tst_CredentialHygiene)

#include "tst_credentialhygiene.moc"
