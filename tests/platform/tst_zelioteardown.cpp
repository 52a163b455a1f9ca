#include "scriptedhttpserver.h"
#include "zeliojob_p.h"
#include "zeliostoredtransferjob.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QTest>

#include <memory>

/**
 * The transport's network manager of the main thread, and the network thread
 * it owns, must be gone while the application object can still deliver
 * events: torn down any later, pieces of that thread outlive the program
 * (LeakSanitizer reports them at exit).
 */
class tst_ZelIOTeardown : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void managerEndsBeforeTheEventDispatcher();
};

void tst_ZelIOTeardown::managerEndsBeforeTheEventDispatcher()
{
    int argc = 1;
    char name[] = "tst_zelioteardown";
    char *argv[] = {name, nullptr};
    auto application = std::make_unique<QCoreApplication>(argc, argv);

    bool destroyed = false;
    bool dispatcherAlive = false;
    {
        ScriptedHttpServer server;
        QVERIFY(server.listen());
        server.expect("GET", QStringLiteral("/cal/a.ics"), ScriptedHttpServer::status(200, "BEGIN:VCALENDAR", "text/calendar"));
        // Like the velmor tool: the job runs in exec() and nothing returns
        // to an outer event loop afterwards.
        auto *job = ZelIO::storedGet(server.url(QStringLiteral("/cal/a.ics")), ZelIO::Reload, ZelIO::HideProgressInfo);
        QVERIFY(job->exec());
        QCOMPARE(job->data(), QByteArray("BEGIN:VCALENDAR"));

        QNetworkAccessManager *manager = ZelIO::threadNetworkManager();
        connect(manager, &QObject::destroyed, [&]() {
            destroyed = true;
            dispatcherAlive = QAbstractEventDispatcher::instance() != nullptr;
        });
    }
    application.reset();

    QVERIFY(destroyed);
    QVERIFY(dispatcherAlive);
}

QTEST_APPLESS_MAIN(tst_ZelIOTeardown)

#include "tst_zelioteardown.moc"
