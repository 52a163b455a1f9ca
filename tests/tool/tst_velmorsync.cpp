/*
 * Runs the sync command as a separate process against a scripted DAV server that lives in the
 * test, and compares files, server items, JSON counts and requests after each run. Before each
 * test and data row, init() builds a new server, an account with one calendar of two items, and an
 * empty temporary directory. Most tests then follow one path: a first sync brings both sides in
 * step, one or both sides are changed, and a second sync is judged by its result. A last run often
 * shows that nothing is left to do. resetCounts() goes before the run whose requests are to be
 * checked, since the account records them across runs.
 */
#include "fakedavaccount.h"
#include "scriptedhttpserver.h"
#include "toolprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace
{
const QString Password = QStringLiteral("pw-Zq7!x");
const QString Work = QStringLiteral("/alice/work/");
const QString Standup = Work + QStringLiteral("standup.ics");
// Stands for an absent file or item, so that data rows can expect absence with the same comparison
// as content. serverData() returns it for the server side, and the comparisons with readFile()
// count on the same bytes for a file that is not there.
const QByteArray Missing = "<missing>";

QByteArray original()
{
    // The three versions share one UID and differ in the summary alone, so they are states of the
    // same event. A test can tell from the bytes which side's version has won.
    return FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up"));
}
QByteArray localVersion()
{
    return FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up, edited here"));
}
QByteArray serverVersion()
{
    return FakeDavAccount::event(QStringLiteral("standup"), QStringLiteral("Stand-up, edited on the server"));
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(data), data.size());
}

/** The counts of a sync --json run that tell what it did on either side. */
QString counts(const ToolRun &run)
{
    // Missing fields read as 0, so output without totals would look like nothingDone(). The
    // callers check the exit code before they compare this text.
    const QJsonObject totals = run.json().value(QStringLiteral("totals")).toObject();
    auto side = [&](const char *name, const char *what) {
        return totals.value(QLatin1String(name)).toObject().value(QLatin1String(what)).toInt();
    };
    // One string for all nine counts, so a failed comparison shows the whole result at once and an
    // unexpected action on either side cannot go unnoticed.
    return QStringLiteral("here %1 new %2 changed %3 deleted; server %4 created %5 modified %6 deleted; %7 conflicts, %8 left, %9 restored")
        .arg(side("local", "created"))
        .arg(side("local", "modified"))
        .arg(side("local", "deleted"))
        .arg(side("server", "created"))
        .arg(side("server", "modified"))
        .arg(side("server", "deleted"))
        .arg(totals.value(QStringLiteral("conflicts")).toInt())
        .arg(totals.value(QStringLiteral("unresolved")).toInt())
        .arg(totals.value(QStringLiteral("restored")).toInt());
}

QString nothingDone()
{
    // Has to keep the wording of counts() exactly, since the two are compared as text.
    return QStringLiteral("here 0 new 0 changed 0 deleted; server 0 created 0 modified 0 deleted; 0 conflicts, 0 left, 0 restored");
}
} // namespace

/**
 * `velmor sync` both ways and mirrored, run as a program against the
 * scripted server: what happens to an item changed on either side or both,
 * under each conflict policy, and that nothing of the user's goes unseen.
 */
class tst_VelmorSync : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void itemChangedOnEitherSide_data();
    void itemChangedOnEitherSide();
    void serverChangeRacingTheUpload_data();
    void serverChangeRacingTheUpload();
    void serverIgnoringPreconditionsLosesNothing_data();
    void serverIgnoringPreconditionsLosesNothing();
    void createOverAnItemIsReported_data();
    void createOverAnItemIsReported();
    void filesMadeHereAreUploaded();
    void invalidLocalFilesAreNotSent();
    void linksAreNeverSent();
    void folderInStepNeedsNoListing();
    void laterSyncListsTheKnownHomeSet();
    void movedHomeSetIsFoundInTheSameRun();
    void collectionMissingFromTheShortCutStays();
    void downloadOnlyRestoresDrift();
    void fileBesideTheServersGoesUpLater();
    void emptiedFolderDeletesNothingOnTheServer();
    void resumesAfterInterruption_data();
    void resumesAfterInterruption();
    void firstSyncByQuery_data();
    void firstSyncByQuery();
    void laterSyncKeepsNamesApart();
    void takesOverJsonState();
    void learnsTheBatchSizeTheServerTakes();

private:
    // Runs the tool on the test's account and mirror folder with --json. Called without options,
    // it uses the tool's default conflict policy, which leaves conflicts unresolved and exits with
    // 3.
    ToolRun sync(const QStringList &extra = {});
    QString accountUrl() const;
    QString mirror() const;
    QByteArray serverData(const QString &href) const;
    QStringList itemFiles() const;

    std::unique_ptr<ScriptedHttpServer> m_server;
    // Is built on the raw pointer of m_server, so it has to be created after the server and
    // released before it.
    std::unique_ptr<FakeDavAccount> m_account;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_VelmorSync::init()
{
    m_server = std::make_unique<ScriptedHttpServer>();
    // Listening comes first because the account's URLs are made for this server, and the tool
    // needs an address it can connect to.
    QVERIFY(m_server->listen());
    m_server->requireBasicAuth(QStringLiteral("alice"), Password);
    m_account = std::make_unique<FakeDavAccount>(m_server.get());
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_account->addCalendar(Work, QStringLiteral("Work"));
    m_account->putItem(Work, Standup, original());
    m_account->putItem(Work, Work + QStringLiteral("review.ics"), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review")));
}

void tst_VelmorSync::cleanup()
{
    // The account goes before the server it points to. The directory goes last, and with it the
    // mirror and its state, so the next row starts with a true first sync.
    m_account.reset();
    m_server.reset();
    m_dir.reset();
}

QString tst_VelmorSync::accountUrl() const
{
    QUrl url = m_account->url(m_account->principal());
    // Only the user name goes into the URL; the password is passed to runTool separately, as a
    // user would keep it off the command line.
    url.setUserName(QStringLiteral("alice"));
    return url.toString();
}

QString tst_VelmorSync::mirror() const
{
    return m_dir->filePath(QStringLiteral("mirror"));
}

ToolRun tst_VelmorSync::sync(const QStringList &extra)
{
    return runTool(QStringList{QStringLiteral("sync"), accountUrl(), mirror(), QStringLiteral("--json")} + extra, Password);
}

QByteArray tst_VelmorSync::serverData(const QString &href) const
{
    // Reads the account's own data directly and not over HTTP, so the check adds no request to the
    // ones being counted.
    const auto &items = m_account->collection(Work).items;
    return items.contains(href) ? items.value(href).data : Missing;
}

QStringList tst_VelmorSync::itemFiles() const
{
    // The filter looks for .ics anywhere in the name, so standup.ics.conflict would be listed too.
    // The order is by name and case-sensitive, which puts Lunch with Ada.ics before invite.ics.
    return QDir(mirror() + QStringLiteral("/work")).entryList(QDir::Files, QDir::Name).filter(QStringLiteral(".ics"));
}

void tst_VelmorSync::itemChangedOnEitherSide_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QByteArray>("expectedLocal");
    QTest::addColumn<QByteArray>("expectedServer");
    QTest::addColumn<QByteArray>("expectedCopy");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("done");

    const QByteArray o = original();
    const QByteArray l = localVersion();
    const QByteArray s = serverVersion();
    const QByteArray none = Missing;
    // Builds the text that counts() gives for the same numbers. The restored count is fixed at 0,
    // as none of these rows uses --download-only.
    auto did = [](int localNew, int localChanged, int localDeleted, int created, int modified, int deleted, int conflicts, int left) {
        return QStringLiteral("here %1 new %2 changed %3 deleted; server %4 created %5 modified %6 deleted; %7 conflicts, %8 left, 0 restored")
            .arg(localNew)
            .arg(localChanged)
            .arg(localDeleted)
            .arg(created)
            .arg(modified)
            .arg(deleted)
            .arg(conflicts)
            .arg(left);
    };

    // One side only: the other follows, whatever the policy.
    QTest::newRow("unchanged/unchanged") << "same" << "same" << "stop" << o << o << none << 0 << did(0, 0, 0, 0, 0, 0, 0, 0);
    QTest::newRow("unchanged/changed") << "same" << "edit" << "stop" << s << s << none << 0 << did(0, 1, 0, 0, 0, 0, 0, 0);
    QTest::newRow("unchanged/deleted") << "same" << "remove" << "stop" << none << none << none << 0 << did(0, 0, 1, 0, 0, 0, 0, 0);
    QTest::newRow("changed/unchanged") << "edit" << "same" << "stop" << l << l << none << 0 << did(0, 0, 0, 0, 1, 0, 0, 0);
    QTest::newRow("deleted/unchanged") << "remove" << "same" << "stop" << none << none << none << 0 << did(0, 0, 0, 0, 0, 1, 0, 0);
    QTest::newRow("deleted/deleted") << "remove" << "remove" << "stop" << none << none << none << 0 << did(0, 0, 0, 0, 0, 0, 0, 0);
    // The same edit on both sides is no conflict.
    QTest::newRow("same-edit") << "edit-as-server" << "edit" << "stop" << s << s << none << 0 << did(0, 0, 0, 0, 0, 0, 0, 0);

    // Both sides: a conflict, settled by the policy.
    QTest::newRow("changed/changed/stop") << "edit" << "edit" << "stop" << l << s << none << 3 << did(0, 0, 0, 0, 0, 0, 1, 1);
    QTest::newRow("changed/changed/server") << "edit" << "edit" << "server" << s << s << none << 0 << did(0, 1, 0, 0, 0, 0, 1, 0);
    QTest::newRow("changed/changed/local") << "edit" << "edit" << "local" << l << l << none << 0 << did(0, 0, 0, 0, 1, 0, 1, 0);
    // The server's version takes the file's place and the local edit survives in the .conflict
    // copy. The copy is not counted as a new file: the row expects 1 changed here and 0 new.
    QTest::newRow("changed/changed/keep-both") << "edit" << "edit" << "keep-both" << s << s << l << 0 << did(0, 1, 0, 0, 0, 0, 1, 0);
    QTest::newRow("changed/deleted/stop") << "edit" << "remove" << "stop" << l << none << none << 3 << did(0, 0, 0, 0, 0, 0, 1, 1);
    QTest::newRow("changed/deleted/server") << "edit" << "remove" << "server" << none << none << none << 0 << did(0, 0, 1, 0, 0, 0, 1, 0);
    // The item no longer exists on the server, so putting the local version back counts as created
    // and not as modified.
    QTest::newRow("changed/deleted/local") << "edit" << "remove" << "local" << l << l << none << 0 << did(0, 0, 0, 1, 0, 0, 1, 0);
    // The edited file ends up as the .conflict copy, and the item is gone on both sides. This is
    // counted as a conflict alone, not as a deletion here.
    QTest::newRow("changed/deleted/keep-both") << "edit" << "remove" << "keep-both" << none << none << l << 0 << did(0, 0, 0, 0, 0, 0, 1, 0);
    QTest::newRow("deleted/changed/stop") << "remove" << "edit" << "stop" << none << s << none << 3 << did(0, 0, 0, 0, 0, 0, 1, 1);
    QTest::newRow("deleted/changed/server") << "remove" << "edit" << "server" << s << s << none << 0 << did(1, 0, 0, 0, 0, 0, 1, 0);
    QTest::newRow("deleted/changed/local") << "remove" << "edit" << "local" << none << none << none << 0 << did(0, 0, 0, 0, 0, 1, 1, 0);
    // The local side has no content to keep, so keep-both ends like the server policy: the item
    // comes back and there is no copy.
    QTest::newRow("deleted/changed/keep-both") << "remove" << "edit" << "keep-both" << s << s << none << 0 << did(1, 0, 0, 0, 0, 0, 1, 0);
}

void tst_VelmorSync::itemChangedOnEitherSide()
{
    QFETCH(QString, local);
    QFETCH(QString, server);
    QFETCH(QString, policy);
    QFETCH(QByteArray, expectedLocal);
    QFETCH(QByteArray, expectedServer);
    QFETCH(QByteArray, expectedCopy);
    QFETCH(int, exitCode);
    QFETCH(QString, done);

    // Brings both sides in step and records the state that the next run measures changes against.
    // Without it, files and items would meet for the first time and no deletion could be
    // recognised.
    QCOMPARE(sync().exitCode, 0);
    const QString file = mirror() + QStringLiteral("/work/standup.ics");
    if (local == QLatin1String("edit")) {
        writeFile(file, localVersion());
    } else if (local == QLatin1String("edit-as-server")) {
        writeFile(file, serverVersion());
    } else if (local == QLatin1String("remove")) {
        QVERIFY(QFile::remove(file));
    }
    if (server == QLatin1String("edit")) {
        m_account->putItem(Work, Standup, serverVersion());
    } else if (server == QLatin1String("remove")) {
        m_account->removeItem(Work, Standup);
    }

    const ToolRun result = sync({QStringLiteral("--conflict"), policy});
    QVERIFY(result.finished);
    // The expected code is part of the row: 0 when the policy settled the matter, 3 when a
    // conflict is left for the user.
    QVERIFY2(result.exitCode == exitCode, result.err.constData());
    QCOMPARE(counts(result), done);
    QCOMPARE(readFile(file), expectedLocal);
    QCOMPARE(serverData(Standup), expectedServer);
    // Checked in every row, so a copy made where none is expected fails as surely as a missing
    // one.
    QCOMPARE(readFile(file + QStringLiteral(".conflict")), expectedCopy);
    if (exitCode == 3) {
        QVERIFY2(result.err.contains("velmor: sync: conflict: work/standup.ics "), result.err.constData());
    }
    // The other item is untouched on both sides.
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/review.ics")), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review")));

    // Settled, both sides are in step: the next run has nothing to do. Left
    // as it is, the conflict is named again.
    m_account->resetCounts();
    const ToolRun again = sync({QStringLiteral("--conflict"), policy});
    QVERIFY2(again.exitCode == exitCode, again.err.constData());
    // An unresolved conflict must not be forgotten after it was reported once, or the next run
    // could take one side's version as agreed. The rows with exit code 3 therefore expect the same
    // conflict again, with nothing done on either side.
    QCOMPARE(counts(again),
             exitCode == 3 ? QStringLiteral("here 0 new 0 changed 0 deleted; server 0 created 0 modified 0 deleted; 1 conflicts, 1 left, 0 restored")
                           : nothingDone());
    QCOMPARE(m_account->requestCount("PUT") + m_account->requestCount("DELETE"), 0);
}

void tst_VelmorSync::serverChangeRacingTheUpload_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QByteArray>("expectedLocal");
    QTest::addColumn<QByteArray>("expectedServer");
    QTest::addColumn<int>("exitCode");

    // The server's item changes after the listing, before the upload: the
    // server refuses the precondition (412) and the job brings its version.
    const QByteArray none = Missing;
    QTest::newRow("modify/stop") << "edit" << "stop" << localVersion() << serverVersion() << 3;
    // The server policy gives up the local edit after the refusal; the local policy in the next
    // row has to write once more, this time over the version that caused the refusal.
    QTest::newRow("modify/server") << "edit" << "server" << serverVersion() << serverVersion() << 0;
    QTest::newRow("modify/local") << "edit" << "local" << localVersion() << localVersion() << 0;
    QTest::newRow("delete/stop") << "remove" << "stop" << none << serverVersion() << 3;
    QTest::newRow("delete/server") << "remove" << "server" << serverVersion() << serverVersion() << 0;
    QTest::newRow("delete/local") << "remove" << "local" << none << none << 0;
}

void tst_VelmorSync::serverChangeRacingTheUpload()
{
    QFETCH(QString, local);
    QFETCH(QString, policy);
    QFETCH(QByteArray, expectedLocal);
    QFETCH(QByteArray, expectedServer);
    QFETCH(int, exitCode);

    QCOMPARE(sync().exitCode, 0);
    const QString file = mirror() + QStringLiteral("/work/standup.ics");
    if (local == QLatin1String("edit")) {
        writeFile(file, localVersion());
    } else {
        QVERIFY(QFile::remove(file));
    }
    // Runs inside the server when the tool's write arrives, which is after the tool has read the
    // listing. A change made before the run would show in the listing and test the ordinary
    // conflict instead.
    m_account->beforeWrite = [this] {
        m_account->putItem(Work, Standup, serverVersion());
    };
    const ToolRun result = sync({QStringLiteral("--conflict"), policy});
    QVERIFY2(result.exitCode == exitCode, result.err.constData());
    QCOMPARE(readFile(file), expectedLocal);
    QCOMPARE(serverData(Standup), expectedServer);
    // The conflict is counted in every row, including those that the policy settles, so a user can
    // see that two changes met.
    QCOMPARE(result.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("conflicts")).toInt(), 1);
}

void tst_VelmorSync::serverIgnoringPreconditionsLosesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("deleted-here-changed-there") << "delete";
    QTest::newRow("made-on-both-sides-under-one-name") << "create";
}

void tst_VelmorSync::serverIgnoringPreconditionsLosesNothing()
{
    // Such a server would take a stale If-Match on DELETE, or an
    // If-None-Match: * on an existing item, without a word: a conflict that
    // the listing shows is never sent to it.
    QFETCH(QString, kind);
    m_account->ignorePreconditions = true;
    QCOMPARE(sync().exitCode, 0);
    const QString invite = Work + QStringLiteral("invite.ics");
    const QByteArray here = FakeDavAccount::event(QStringLiteral("invite-here"), QStringLiteral("Made here"));
    const QByteArray there = FakeDavAccount::event(QStringLiteral("invite-there"), QStringLiteral("Made there"));
    // Both kinds change the two sides before the run starts, so the listing already shows the
    // conflict. The tool has to decide from that and cannot wait for a 412, which this server does
    // not send.
    if (kind == QLatin1String("delete")) {
        QVERIFY(QFile::remove(mirror() + QStringLiteral("/work/standup.ics")));
        m_account->putItem(Work, Standup, serverVersion());
    } else {
        writeFile(mirror() + QStringLiteral("/work/invite.ics"), here);
        m_account->putItem(Work, invite, there);
    }
    m_account->resetCounts();
    const ToolRun result = sync();
    QVERIFY2(result.exitCode == 3, result.err.constData());
    // Not a single write may be sent. Any PUT or DELETE would be carried out here whatever its
    // conditions say, and the server's version would be lost.
    QCOMPARE(m_account->requestCount("PUT") + m_account->requestCount("DELETE"), 0);
    if (kind == QLatin1String("delete")) {
        QCOMPARE(serverData(Standup), serverVersion());
        QVERIFY2(result.err.contains("work/standup.ics deleted here, changed on the server"), result.err.constData());
    } else {
        QCOMPARE(serverData(invite), there);
        QCOMPARE(readFile(mirror() + QStringLiteral("/work/invite.ics")), here);
        QVERIFY2(result.err.contains("work/invite.ics made here and on the server under one name"), result.err.constData());
    }
}

void tst_VelmorSync::createOverAnItemIsReported_data()
{
    QTest::addColumn<QString>("policy");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("unresolved");
    // Only --conflict local asks for the local version over the server's.
    QTest::newRow("stop") << "stop" << 3 << 1;
    QTest::newRow("server") << "server" << 3 << 1;
    QTest::newRow("keep-both") << "keep-both" << 3 << 1;
    // The one policy under which replacing the server's item is what the user asked for. The
    // conflict is still counted, but nothing is left unresolved and the exit code is 0.
    QTest::newRow("local") << "local" << 0 << 0;
}

void tst_VelmorSync::createOverAnItemIsReported()
{
    // An item made on the server under the new file's name after the
    // listing, and a server that ignores If-None-Match: *: it replaces that
    // item and answers 204 instead of 412 (RFC 9110 §9.3.4: 201 is a new
    // resource). What the server had is gone; the sync says so, by name.
    QFETCH(QString, policy);
    QFETCH(int, exitCode);
    QFETCH(int, unresolved);
    m_account->ignorePreconditions = true;
    QCOMPARE(sync().exitCode, 0);
    const QString invite = Work + QStringLiteral("invite.ics");
    const QByteArray here = FakeDavAccount::event(QStringLiteral("invite-here"), QStringLiteral("Made here"));
    writeFile(mirror() + QStringLiteral("/work/invite.ics"), here);
    // The item appears on the server between the listing and the PUT. At the listing the name was
    // still free, so the tool had no way to see the conflict beforehand.
    m_account->beforeWrite = [this, invite] {
        m_account->putItem(Work, invite, FakeDavAccount::event(QStringLiteral("invite-there"), QStringLiteral("Made there")));
    };
    const ToolRun result = sync({QStringLiteral("--conflict"), policy});
    QVERIFY2(result.exitCode == exitCode, result.err.constData());
    QVERIFY2(result.err.contains("work/invite.ics") && result.err.contains("ignored If-None-Match: *") && result.err.contains("204"),
             result.err.constData());
    // The item counts as modified and not as created, because the answer 204 says that something
    // was already there. Only the number left unresolved depends on the policy.
    QCOMPARE(counts(result), QStringLiteral("here 0 new 0 changed 0 deleted; server 0 created 1 modified 0 deleted; 1 conflicts, %1 left, 0 restored").arg(unresolved));
    QCOMPARE(serverData(invite), here);
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/invite.ics")), here);

    // Both sides hold the local version now: reported once, not again.
    m_account->resetCounts();
    // Run without the row's policy: nothing differs any more, so the outcome cannot depend on it.
    const ToolRun again = sync();
    QVERIFY2(again.exitCode == 0, again.err.constData());
    QCOMPARE(counts(again), nothingDone());
    QCOMPARE(m_account->requestCount("PUT"), 0);
}

void tst_VelmorSync::filesMadeHereAreUploaded()
{
    // As a new user meets it: a file put into the folder before the first
    // sync, and an event made with khal (a UID-named file) between syncs,
    // both survive, go to the server and are counted.
    QVERIFY(QDir().mkpath(mirror() + QStringLiteral("/work")));
    const QByteArray invite = FakeDavAccount::event(QStringLiteral("invite"), QStringLiteral("Invitation"));
    writeFile(mirror() + QStringLiteral("/work/invite.ics"), invite);
    const ToolRun first = sync();
    QVERIFY2(first.exitCode == 0, first.err.constData());
    // The 2 new ones here are the seeded stand-up and review, downloaded for the first time; the 1
    // created on the server is the invitation that was already in the folder.
    QCOMPARE(counts(first), QStringLiteral("here 2 new 0 changed 0 deleted; server 1 created 0 modified 0 deleted; 0 conflicts, 0 left, 0 restored"));
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/invite.ics")), invite);
    QCOMPARE(serverData(Work + QStringLiteral("invite.ics")), invite);
    QCOMPARE(m_account->requests().last().method, QByteArray("GET")); // the created item's ETag
    bool sawCreate = false;
    for (const auto &request : m_account->requests()) {
        if (request.method == "PUT") {
            // A new file is only ever created, so each PUT must carry this condition. Without it,
            // an item of the same name that appeared in the meantime would be overwritten.
            QCOMPARE(request.header("If-None-Match"), QByteArray("*"));
            sawCreate = true;
        }
    }
    // The loop above passes when there is no PUT at all; this makes sure that it had one to look
    // at.
    QVERIFY(sawCreate);

    // A name that is no plain href segment is created under the UID.
    const QByteArray khal = FakeDavAccount::event(QStringLiteral("lunch@example.org"), QStringLiteral("Lunch"));
    writeFile(mirror() + QStringLiteral("/work/Lunch with Ada.ics"), khal);
    m_account->putItem(Work, Work + QStringLiteral("review.ics"), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Moved")));
    const ToolRun second = sync();
    QVERIFY2(second.exitCode == 0, second.err.constData());
    // Each direction moves one item in the same run: the review that was changed on the server
    // comes down, and the lunch event goes up.
    QCOMPARE(counts(second), QStringLiteral("here 0 new 1 changed 0 deleted; server 1 created 0 modified 0 deleted; 0 conflicts, 0 left, 0 restored"));
    QCOMPARE(serverData(Work + QStringLiteral("lunch@example.org.ics")), khal);
    QCOMPARE(itemFiles(), (QStringList{"Lunch with Ada.ics", "invite.ics", "review.ics", "standup.ics"}));

    // And the next run knows them: nothing to do.
    const ToolRun third = sync();
    QCOMPARE(third.exitCode, 0);
    QCOMPARE(counts(third), nothingDone());
}

void tst_VelmorSync::invalidLocalFilesAreNotSent()
{
    QCOMPARE(sync().exitCode, 0);
    writeFile(mirror() + QStringLiteral("/work/standup.ics"), "half an edit");
    // A vCard is well formed but of the wrong kind for a calendar folder. It covers a new file,
    // while the broken stand-up covers a file that belongs to a known item.
    writeFile(mirror() + QStringLiteral("/work/notes.ics"), "BEGIN:VCARD\r\nEND:VCARD\r\n");
    // Changes the same item on the server too. A download would now overwrite the half-finished
    // edit, which is the case this test guards against.
    m_account->putItem(Work, Standup, serverVersion());
    m_account->resetCounts();
    const ToolRun result = sync();
    // Files that cannot be sent are a warning and not an error, so the rest of the folder still
    // syncs and the exit code stays 0.
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.err.contains("velmor: sync: work: files are not iCalendar, left untouched: "), result.err.constData());
    QVERIFY(result.err.contains("notes.ics") && result.err.contains("standup.ics"));
    // Untouched on both sides, the server's change included.
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/standup.ics")), QByteArray("half an edit"));
    QCOMPARE(serverData(Standup), serverVersion());
    QCOMPARE(m_account->requestCount("PUT") + m_account->requestCount("DELETE"), 0);
    const QJsonObject work = result.json().value(QStringLiteral("collections")).toArray().at(0).toObject();
    // Both files are listed in the JSON as well, so a script that calls the tool does not have to
    // read the warnings.
    QCOMPARE(work.value(QStringLiteral("invalidFiles")).toArray().size(), 2);
}

void tst_VelmorSync::folderInStepNeedsNoListing()
{
    // Names, sizes and times as the last run left them, under an unchanged
    // CTag: the collection is in step without a listing, whatever its file
    // names (a non-ASCII one among them); one file touched or edited in
    // place is looked at again.
    m_account->putItem(Work, Work + QStringLiteral("r%C3%A9union.ics"), FakeDavAccount::event(QStringLiteral("reunion"), QStringLiteral("Réunion")));
    QCOMPARE(sync().exitCode, 0);
    QCOMPARE(itemFiles(), (QStringList{"review.ics", QStringLiteral("réunion.ics"), "standup.ics"}));
    auto status = [](const ToolRun &run) {
        return run.json().value(QStringLiteral("collections")).toArray().at(0).toObject().value(QStringLiteral("status")).toString();
    };
    const ToolRun again = sync();
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(status(again), QStringLiteral("unchanged"));
    QCOMPARE(counts(again), nothingDone());
    // The total still counts the 3 items, although none was listed in this run; the number has to
    // come from the tool's stored state.
    QCOMPARE(again.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("unchanged")).toInt(), 3);

    const QString file = mirror() + QStringLiteral("/work/standup.ics");
    QByteArray edited = readFile(file);
    // Both words have 8 characters, so the size does not give the edit away and the file's times
    // have to.
    edited.replace("Stand-up", "Stand-in"); // the same size
    QFile touched(file);
    // Opened without truncating and written from the start, so it stays the same file on disk and
    // is not replaced by a new one.
    QVERIFY(touched.open(QIODevice::ReadWrite));
    QCOMPARE(touched.write(edited), edited.size());
    touched.close();
    const ToolRun edit = sync();
    QVERIFY2(edit.exitCode == 0, edit.err.constData());
    QCOMPARE(status(edit), QStringLiteral("synced"));
    QCOMPARE(counts(edit), QStringLiteral("here 0 new 0 changed 0 deleted; server 0 created 1 modified 0 deleted; 0 conflicts, 0 left, 0 restored"));
    QCOMPARE(serverData(Standup), edited);
}

void tst_VelmorSync::laterSyncListsTheKnownHomeSet()
{
    // The first sync looks up the principal; the next list the home set it
    // named at once, one request, and change nothing in the state.
    QCOMPARE(sync().exitCode, 0);
    const QByteArray stateBefore = readFile(mirror() + QStringLiteral("/.velmor-state.sqlite"));
    m_account->resetCounts();
    const ToolRun again = sync();
    QVERIFY2(again.exitCode == 0, again.err.constData());
    QCOMPARE(counts(again), nothingDone());
    QCOMPARE(m_account->requestCount("PROPFIND", "current-user-principal"), 0);
    QCOMPARE(m_account->requestCount("PROPFIND", "home-set"), 0);
    // The one request is the listing of the home set. Its answer has to carry enough to tell that
    // the collection is unchanged, since nothing else is asked.
    QCOMPARE(m_account->requests().size(), 1);
    QCOMPARE(m_account->requests().constFirst().path, m_account->homeSet());
    QCOMPARE(m_account->requests().constFirst().header("Depth"), QByteArray("1"));
    // Compared byte by byte: a run that finds nothing to do must not even rewrite the state file.
    QCOMPARE(readFile(mirror() + QStringLiteral("/.velmor-state.sqlite")), stateBefore);
}

void tst_VelmorSync::movedHomeSetIsFoundInTheSameRun()
{
    // The remembered home set is gone (404): the same run asks the
    // principal, syncs what it finds there, and the next lists that.
    QCOMPARE(sync().exitCode, 0);
    // Only the home set moves; the calendar keeps its URL. The tool should therefore recognise the
    // collection and not treat it as one removed and another added.
    m_account->setHomeSet(QStringLiteral("/homes/alice/"));
    m_account->putItem(Work, Standup, serverVersion());
    m_account->resetCounts();
    const ToolRun moved = sync();
    QVERIFY2(moved.exitCode == 0, moved.err.constData());
    // Only the changed stand-up is fetched. Items counted as new or deleted here would mean that
    // the collection had been taken for another one.
    QCOMPARE(counts(moved), QStringLiteral("here 0 new 1 changed 0 deleted; server 0 created 0 modified 0 deleted; 0 conflicts, 0 left, 0 restored"));
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/standup.ics")), serverVersion());
    QCOMPARE(itemFiles(), (QStringList{"review.ics", "standup.ics"}));
    QVERIFY(m_account->requestCount("PROPFIND", "home-set") > 0);
    QVERIFY(moved.json().value(QStringLiteral("removedCollections")).toArray().isEmpty());

    m_account->resetCounts();
    const ToolRun after = sync();
    QVERIFY2(after.exitCode == 0, after.err.constData());
    QCOMPARE(counts(after), nothingDone());
    QCOMPARE(m_account->requestCount("PROPFIND", "home-set"), 0);
    QCOMPARE(m_account->requests().size(), 1);
    // The new home set has been remembered, so this run is back to a single request, now at the
    // new path.
    QCOMPARE(m_account->requests().constFirst().path, QStringLiteral("/homes/alice/"));
}

void tst_VelmorSync::collectionMissingFromTheShortCutStays()
{
    // A collection that the listing of the remembered home set leaves out
    // keeps its folder until a full discovery says it is gone; one that the
    // full discovery does not find either goes in the same run.
    const QString home = QStringLiteral("/alice/home/");
    m_account->addCalendar(home, QStringLiteral("Home"));
    m_account->putItem(home, home + QStringLiteral("dentist.ics"), FakeDavAccount::event(QStringLiteral("dentist"), QStringLiteral("Dentist")));
    QCOMPARE(sync().exitCode, 0);
    const QString dentist = mirror() + QStringLiteral("/home/dentist.ics");
    QVERIFY(QFile::exists(dentist));

    // The collection still exists but is left out of a listing. The run must not conclude from
    // this one absence that the folder can be deleted.
    m_account->collection(home).hiddenFromListings = 1;
    m_account->resetCounts();
    const ToolRun hidden = sync();
    QVERIFY2(hidden.exitCode == 0, hidden.err.constData());
    QCOMPARE(counts(hidden), nothingDone());
    QVERIFY(QFile::exists(dentist));
    QVERIFY(hidden.json().value(QStringLiteral("removedCollections")).toArray().isEmpty());
    // Shows that the tool went past the remembered home set and made a full discovery before it
    // decided anything about the missing collection.
    QVERIFY(m_account->requestCount("PROPFIND", "home-set") > 0);

    m_account->removeCollection(home);
    const ToolRun gone = sync();
    QVERIFY2(gone.exitCode == 0, gone.err.constData());
    QVERIFY(!QFile::exists(dentist));
    // The folder itself has to go, not only its items; the Work folder beside it is checked
    // further down and stays as it was.
    QVERIFY(!QFileInfo::exists(mirror() + QStringLiteral("/home")));
    QCOMPARE(gone.json().value(QStringLiteral("removedCollections")).toArray().size(), 1);
    QCOMPARE(itemFiles(), (QStringList{"review.ics", "standup.ics"}));
}

void tst_VelmorSync::linksAreNeverSent()
{
    // A link in the folder, new or in an item's place, is never read: what
    // it points to is not the folder's to send.
    QCOMPARE(sync().exitCode, 0);
    // Lies outside the mirror, so the only way its content could reach the server is through one
    // of the links.
    const QString secret = m_dir->filePath(QStringLiteral("secret.ics"));
    writeFile(secret, FakeDavAccount::event(QStringLiteral("secret"), QStringLiteral("Secret")));
    QCOMPARE(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(mirror() + QStringLiteral("/work/new.ics")).constData()), 0);
    const QString standup = mirror() + QStringLiteral("/work/standup.ics");
    QVERIFY(QFile::remove(standup));
    // The link now stands where the file of a known item was. It must count neither as an edit,
    // which would upload the secret, nor as a deletion, which would remove the item from the
    // server.
    QCOMPARE(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(standup).constData()), 0);
    m_account->resetCounts();
    const ToolRun result = sync();
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(counts(result), nothingDone());
    QCOMPARE(m_account->requestCount("PUT") + m_account->requestCount("DELETE"), 0);
    QVERIFY2(result.err.contains("velmor: sync: work: symbolic links are not synced, left alone: new.ics"), result.err.constData());
    QCOMPARE(serverData(Standup), original());
    // The server's next version replaces the link, not what it points to.
    m_account->putItem(Work, Standup, serverVersion());
    const ToolRun next = sync();
    QVERIFY2(next.exitCode == 0, next.err.constData());
    QVERIFY(!QFileInfo(standup).isSymLink());
    // These checks belong together: the new version is in a regular file, and the link's target
    // still has its old content. Writing through the link would pass the content check but alter
    // the secret.
    QCOMPARE(readFile(standup), serverVersion());
    QCOMPARE(readFile(secret), FakeDavAccount::event(QStringLiteral("secret"), QStringLiteral("Secret")));
}

void tst_VelmorSync::downloadOnlyRestoresDrift()
{
    QCOMPARE(sync().exitCode, 0);
    // Three kinds of drift at once: an edited file, a deleted one, and one that the server has
    // never had.
    writeFile(mirror() + QStringLiteral("/work/standup.ics"), localVersion());
    QVERIFY(QFile::remove(mirror() + QStringLiteral("/work/review.ics")));
    const QByteArray mine = FakeDavAccount::event(QStringLiteral("mine"), QStringLiteral("Mine"));
    writeFile(mirror() + QStringLiteral("/work/mine.ics"), mine);
    m_account->resetCounts();

    // Nothing changed on the server (the same CTag): the drift is found all the same.
    const ToolRun result = sync({QStringLiteral("--download-only")});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    // The edited and the deleted file count as restored, not as changed or new, because the
    // server's items are the same as before. mine.ics is not counted.
    QCOMPARE(counts(result), QStringLiteral("here 0 new 0 changed 0 deleted; server 0 created 0 modified 0 deleted; 0 conflicts, 0 left, 2 restored"));
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/standup.ics")), original());
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/review.ics")), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review")));
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/mine.ics")), mine);
    // Compares the whole of the error output, so any further message, about the restored files for
    // instance, would fail here.
    QCOMPARE(result.err, QByteArray("velmor: sync: work: file not on the server, left alone (--download-only): mine.ics\n"));
    QCOMPARE(m_account->requestCount("PUT") + m_account->requestCount("DELETE"), 0);
    QCOMPARE(serverData(Work + QStringLiteral("mine.ics")), Missing);

    const ToolRun text = runTool({QStringLiteral("sync"), accountUrl(), mirror(), QStringLiteral("--download-only")}, Password);
    QCOMPARE(text.exitCode, 0);
    // The same command as text. The earlier run has already restored both files, so this one
    // reports 0 restored and 2 unchanged.
    QVERIFY2(text.out.startsWith("1 collection: 0 new, 0 changed, 0 deleted, 2 unchanged; 0 conflicts, 0 restored in "), text.out.constData());
}

void tst_VelmorSync::fileBesideTheServersGoesUpLater()
{
    // Mirrored, a file of the user's under the name a new server item would
    // take stays, and the item gets a name of its own; synced both ways
    // later, the file goes up as an item of its own, not over the server's.
    QCOMPARE(sync({QStringLiteral("--download-only")}).exitCode, 0);
    const QByteArray mine = FakeDavAccount::event(QStringLiteral("mine"), QStringLiteral("Mine"));
    writeFile(mirror() + QStringLiteral("/work/invite.ics"), mine);
    const QString invite = Work + QStringLiteral("invite.ics");
    m_account->putItem(Work, invite, FakeDavAccount::event(QStringLiteral("invite"), QStringLiteral("Invitation")));
    const ToolRun mirrored = sync({QStringLiteral("--download-only")});
    QVERIFY2(mirrored.exitCode == 0, mirrored.err.constData());
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/invite.ics")), mine);
    // Four files: the stand-up, the review, the user's invite.ics and the server's invitation
    // under a name of its own.
    QCOMPARE(itemFiles().size(), 4);

    const ToolRun both = sync();
    QVERIFY2(both.exitCode == 0, both.err.constData());
    // Only the user's file goes up. The invitation is already known under its other file name, so
    // it is neither fetched nor sent again.
    QCOMPARE(counts(both), QStringLiteral("here 0 new 0 changed 0 deleted; server 1 created 0 modified 0 deleted; 0 conflicts, 0 left, 0 restored"));
    QCOMPARE(serverData(invite), FakeDavAccount::event(QStringLiteral("invite"), QStringLiteral("Invitation")));
    // The user's event needs an href of its own, since invite.ics is taken on the server. Four
    // items mean that it was added beside the invitation and did not replace it.
    QCOMPARE(m_account->collection(Work).items.size(), 4);
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/invite.ics")), mine);
}

void tst_VelmorSync::emptiedFolderDeletesNothingOnTheServer()
{
    QCOMPARE(sync().exitCode, 0);
    QVERIFY(QDir(mirror() + QStringLiteral("/work")).removeRecursively());
    m_account->resetCounts();
    const ToolRun result = sync();
    // Every file gone at once looks more like a lost disk or a mistake than like a wish to delete
    // the calendar. The run refuses with an error and sends no DELETE.
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.err.contains("every file of the collection is gone from work"), result.err.constData());
    QCOMPARE(m_account->requestCount("DELETE"), 0);
    QCOMPARE(serverData(Standup), original());
    // A mirror run brings the files back.
    const ToolRun restore = sync({QStringLiteral("--download-only")});
    QCOMPARE(restore.exitCode, 0);
    QCOMPARE(counts(restore), QStringLiteral("here 0 new 0 changed 0 deleted; server 0 created 0 modified 0 deleted; 0 conflicts, 0 left, 2 restored"));
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/standup.ics")), original());
}

void tst_VelmorSync::resumesAfterInterruption_data()
{
    QTest::addColumn<bool>("kill");
    QTest::newRow("kill-9") << true;
    QTest::newRow("dropped-connection") << false;
}

void tst_VelmorSync::resumesAfterInterruption()
{
    QFETCH(bool, kill);
    constexpr int Count = 400;
    // With 400 items and 10 per request, a full first sync takes 40 multigets. That leaves plenty
    // of points at which to interrupt it.
    constexpr int Batch = 10;
    FakeDavAccount::Collection &work = m_account->collection(Work);
    // init() has already put two items into the calendar, so 398 more make up the 400.
    for (int i = 0; i < Count - 2; ++i) {
        m_account->putItem(Work, Work + QStringLiteral("item-%1.ics").arg(i), FakeDavAccount::event(QStringLiteral("item-%1").arg(i), QStringLiteral("Item %1").arg(i)));
    }
    const QStringList arguments{QStringLiteral("sync"), accountUrl(), mirror(), QStringLiteral("--batch"), QString::number(Batch)};
    auto storedItems = [this] {
        // Stays -1 while the state file or its table does not exist yet. The waiting loop below
        // takes that as too few items and goes on.
        int count = -1;
        {
            // The connection object and the query live in an inner block because removeDatabase()
            // must not be called while either is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
            db.setDatabaseName(mirror() + QStringLiteral("/.velmor-state.sqlite"));
            // Read-only, so the probe neither creates the state file before the tool does nor
            // changes it while the tool is writing.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
            if (db.open()) {
                QSqlQuery query(db);
                if (query.exec(QStringLiteral("SELECT count(*) FROM items")) && query.next()) {
                    count = query.value(0).toInt();
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("probe"));
        return count;
    };

    if (kill) {
        // Slow answers, so that the run is killed in the middle, once part
        // of the items is saved.
        work.multigetDelayMs = 300;
        // Started by hand and not through runTool(), since the test has to act while the process
        // is running. The password goes in by the environment.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VELMOR_PASSWORD"), Password);
        process.setProcessEnvironment(environment);
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(QStringLiteral(VELMOR_TOOL_PATH), arguments);
        QVERIFY(process.waitForStarted());
        QElapsedTimer clock;
        clock.start();
        while (storedItems() < Count / 4 && clock.elapsed() < 60000 && process.state() == QProcess::Running) {
            // qWait keeps the event loop of this process going, which also lets QProcess notice if
            // the tool ends early.
            QTest::qWait(20);
        }
        // If the tool had already finished, nothing would be interrupted and the rest of the test
        // would prove nothing.
        QCOMPARE(process.state(), QProcess::Running);
        process.kill(); // SIGKILL
        QVERIFY(process.waitForFinished());
        work.multigetDelayMs = 0;
    } else {
        // 400 / 10 / 2 is 20, so the connection is dropped after 20 requests, when about half of
        // the items have been answered.
        work.dropMultigetsAfter = Count / Batch / 2;
        const ToolRun dropped = runTool(arguments, Password);
        QCOMPARE(dropped.exitCode, 1);
        work.dropMultigetsAfter = -1;
    }
    const int kept = storedItems();
    // At least 100 items must have been saved and at least one must be missing, so that the next
    // run has something to keep and something to fetch.
    QVERIFY2(kept >= Count / 4 && kept < Count, qPrintable(QString::number(kept)));

    m_account->resetCounts();
    const ToolRun again = runTool(arguments, Password);
    QVERIFY2(again.exitCode == 0, again.err.constData());
    // What was saved is not fetched again; what the interrupted run wrote
    // and had not saved yet is fetched once more and found to be the same.
    int fetchedAgain = 0;
    for (const auto &request : m_account->requests()) {
        if (request.body.contains("calendar-multiget")) {
            fetchedAgain += request.body.count("<href");
        }
    }
    // Each item asked for is one href element in a multiget body. If 200 items were saved, exactly
    // 200 may be asked for again: more would repeat saved work, fewer would leave gaps.
    QCOMPARE(fetchedAgain, Count - kept);
    QCOMPARE(storedItems(), Count);
    QCOMPARE(itemFiles().size(), Count);
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/item-123.ics")), FakeDavAccount::event(QStringLiteral("item-123"), QStringLiteral("Item 123")));
    // Files that the interrupted run wrote but did not record look like files made here. They must
    // not be uploaded as new, nor may missing ones be taken for deletions.
    QCOMPARE(m_account->requestCount("PUT") + m_account->requestCount("DELETE"), 0);
    QVERIFY2(again.out.contains(" unchanged; uploaded 0 "), again.out.constData());
}

void tst_VelmorSync::firstSyncByQuery_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("namedTwice");
    QTest::addColumn<bool>("oneName");
    // More items than the state holds queued before it waits for a flush.
    QTest::newRow("thousands") << 2600 << false << false;
    QTest::newRow("named-twice") << 300 << true << false;
    QTest::newRow("one-name-two-hrefs") << 20 << false << true;
    // Combines the volume, the repeated answers and the clash of names, in case one of them only
    // goes wrong together with another.
    QTest::newRow("all-of-it") << 2600 << true << true;
}

void tst_VelmorSync::firstSyncByQuery()
{
    // A first sync by a query writes each item as it arrives and keeps
    // none: still each href gets one file and one row, names stay apart,
    // and the next run finds the folder in step without reading the state.
    QFETCH(int, count);
    QFETCH(bool, namedTwice);
    QFETCH(bool, oneName);
    FakeDavAccount::Collection &work = m_account->collection(Work);
    work.offersQuery = true;
    // The answer then names items twice. A repeated item must not lead to a second file or a
    // second row in the state.
    work.queryNamesTwice = namedTwice;
    for (int i = 0; i < count - 2; ++i) {
        m_account->putItem(Work, Work + QStringLiteral("item-%1.ics").arg(i), FakeDavAccount::event(QStringLiteral("item-%1").arg(i), QStringLiteral("Item %1").arg(i)));
    }
    int items = count;
    if (oneName) {
        // Below the collection, and the same last segment as a member's.
        m_account->putItem(Work, Work + QStringLiteral("old/review.ics"), FakeDavAccount::event(QStringLiteral("old-review"), QStringLiteral("Old review")));
        ++items;
    }
    const ToolRun first = sync();
    QVERIFY2(first.exitCode == 0, first.err.constData());
    QCOMPARE(first.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("new")).toInt(), items);
    // The query's answer already holds the data. A multiget would fetch items a second time, and
    // this test would no longer cover the path it is meant for.
    QCOMPARE(m_account->requestCount("REPORT", "calendar-multiget"), 0);

    QStringList hrefs;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("probe"));
        db.setDatabaseName(mirror() + QStringLiteral("/.velmor-state.sqlite"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT href, file FROM items")));
        QSet<QString> files;
        while (query.next()) {
            hrefs.append(query.value(0).toString());
            files.insert(query.value(1).toString());
        }
        // A set, so two rows that point to the same file would make it smaller than the number of
        // items.
        QCOMPARE(files.size(), items);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("probe"));
    QCOMPARE(hrefs.size(), items);
    // The line before counts the rows; this one counts the different hrefs. Together they rule out
    // both a missing and a doubled item.
    QCOMPARE(QSet<QString>(hrefs.cbegin(), hrefs.cend()).size(), items);
    QCOMPARE(itemFiles().size(), items);
    // The first of them in the answer gets the plain name, the other one
    // the name with the hash of its href.
    const QStringList reviews = itemFiles().filter(QRegularExpression(QStringLiteral("^review(-[0-9a-f]{8})?\\.ics$")));
    QCOMPARE(reviews.size(), oneName ? 2 : 1);
    QSet<QByteArray> contents;
    for (const QString &file : reviews) {
        contents.insert(readFile(mirror() + QStringLiteral("/work/") + file));
    }
    QSet<QByteArray> expected{FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Review"))};
    if (oneName) {
        expected.insert(FakeDavAccount::event(QStringLiteral("old-review"), QStringLiteral("Old review")));
    }
    // Compared as a set of contents, since either item may have the plain name. It still shows
    // that neither file has overwritten the other.
    QCOMPARE(contents, expected);

    m_account->resetCounts();
    const ToolRun second = sync();
    QVERIFY2(second.exitCode == 0, second.err.constData());
    QCOMPARE(second.json().value(QStringLiteral("collections")).toArray().at(0).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("unchanged"));
    QCOMPARE(second.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("unchanged")).toInt(), items);
    QCOMPARE(m_account->requestCount("REPORT"), 0);
}

void tst_VelmorSync::laterSyncKeepsNamesApart()
{
    // A later sync of a folder in step reads only the items the server
    // names changed: a new item whose name is a file's it did not read
    // still gets a name of its own, and the next run finds all in step.
    FakeDavAccount::Collection &work = m_account->collection(Work);
    work.offersSync = true;
    QCOMPARE(sync().exitCode, 0);
    const QByteArray older = FakeDavAccount::event(QStringLiteral("standup-2019"), QStringLiteral("Stand-up, 2019"));
    // The last segment equals that of the known stand-up, while the href is a different one. The
    // run must notice the clash although the server does not name the older item as changed.
    m_account->putItem(Work, Work + QStringLiteral("2019/standup.ics"), older);
    // A deletion in the same run, so the change report has to carry a new and a removed item
    // together. Of the two seeded items, one is left unchanged.
    m_account->removeItem(Work, Work + QStringLiteral("review.ics"));
    m_account->resetCounts();
    const ToolRun second = sync();
    QVERIFY2(second.exitCode == 0, second.err.constData());
    QCOMPARE(m_account->requestCount("REPORT", "sync-collection"), 1);
    const QJsonObject totals = second.json().value(QStringLiteral("totals")).toObject();
    QCOMPARE(totals.value(QStringLiteral("new")).toInt(), 1);
    QCOMPARE(totals.value(QStringLiteral("deleted")).toInt(), 1);
    QCOMPARE(totals.value(QStringLiteral("unchanged")).toInt(), 1);
    // The known item keeps its file and content; it is the newcomer that gets the name with the
    // hash.
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/standup.ics")), original());
    const QStringList files = itemFiles();
    QCOMPARE(files.size(), 2);
    const QStringList beside = files.filter(QRegularExpression(QStringLiteral("^standup-[0-9a-f]{8}\\.ics$")));
    QCOMPARE(beside.size(), 1);
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/") + beside.constFirst()), older);

    // Puts the same content again, which the server reports as a change. The third run has to
    // assign it to standup.ics and not to the file with the similar name.
    m_account->putItem(Work, Standup, original());
    m_account->resetCounts();
    const ToolRun third = sync();
    QVERIFY2(third.exitCode == 0, third.err.constData());
    QCOMPARE(third.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("changed")).toInt(), 1);
    QCOMPARE(third.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("unchanged")).toInt(), 1);
    // A changed item on the server with the same data must not come back as a local edit and be
    // uploaded.
    QCOMPARE(m_account->requestCount("PUT"), 0);
    m_account->resetCounts();
    const ToolRun fourth = sync();
    QCOMPARE(fourth.exitCode, 0);
    QCOMPARE(fourth.json().value(QStringLiteral("collections")).toArray().at(0).toObject().value(QStringLiteral("status")).toString(), QStringLiteral("unchanged"));
    QCOMPARE(m_account->requestCount("REPORT"), 0);
}

void tst_VelmorSync::takesOverJsonState()
{
    // A mirror as the JSON-state version of the tool left it.
    const QString folder = mirror() + QStringLiteral("/work");
    QVERIFY(QDir().mkpath(folder));
    const auto &items = m_account->collection(Work).items;
    QByteArray itemsJson;
    for (const auto &item : items) {
        // The href without the collection's path, so /alice/work/standup.ics gives standup.ics,
        // the name the file has in the folder.
        const QString file = item.href.mid(Work.size());
        writeFile(folder + QLatin1Char('/') + file, item.data);
        if (!itemsJson.isEmpty()) {
            itemsJson += ",\n";
        }
        QString etag = item.etag;
        // An ETag includes its own quotation marks, which have to be escaped inside a JSON string.
        // Unescaped, they would end the string early and make the whole state unreadable.
        etag.replace(QLatin1Char('"'), QStringLiteral("\\\""));
        itemsJson += "    \"" + m_account->url(item.href).toDisplayString().toUtf8() + "\": {\"etag\": \"" + etag.toUtf8() + "\", \"file\": \"" + file.toUtf8()
            + "\"}";
    }
    writeFile(folder + QStringLiteral("/displayname"), "Work");
    // Written out as text so that the old layout stays fixed here. The keys are full URLs without
    // a user name, and the items sit below their collection.
    const QByteArray json = "{\n \"version\": 1,\n \"collections\": {\n  \"" + m_account->url(Work).toDisplayString().toUtf8()
        + "\": {\n   \"account\": \"" + m_account->url(m_account->principal()).toDisplayString().toUtf8()
        + "\",\n   \"color\": \"\",\n   \"complete\": true,\n   \"ctag\": \"\",\n   \"displayName\": \"Work\",\n   \"folder\": \"work\",\n   \"items\": {\n"
        + itemsJson + "\n   },\n   \"protocol\": \"CalDav\"\n  }\n }\n}\n";
    writeFile(mirror() + QStringLiteral("/.velmor-state.json"), json);

    m_account->resetCounts();
    const ToolRun result = sync();
    QVERIFY2(result.exitCode == 0, result.err.constData());
    QCOMPARE(counts(result), nothingDone());
    QCOMPARE(result.json().value(QStringLiteral("totals")).toObject().value(QStringLiteral("unchanged")).toInt(), 2);
    // The ETags taken over match the server's, so no item has to be downloaded again. A state that
    // was ignored would lead to a multiget or a GET.
    QCOMPARE(m_account->requestCount("REPORT", "calendar-multiget") + m_account->requestCount("GET"), 0);
    // The old file is gone and the new one is there, so a later run cannot go back to the outdated
    // JSON.
    QVERIFY(!QFile::exists(mirror() + QStringLiteral("/.velmor-state.json")));
    QVERIFY(QFile::exists(mirror() + QStringLiteral("/.velmor-state.sqlite")));

    // From then on, changes on either side go through as usual.
    writeFile(folder + QStringLiteral("/standup.ics"), localVersion());
    m_account->putItem(Work, Work + QStringLiteral("review.ics"), FakeDavAccount::event(QStringLiteral("review"), QStringLiteral("Moved")));
    const ToolRun next = sync();
    QVERIFY2(next.exitCode == 0, next.err.constData());
    QCOMPARE(counts(next), QStringLiteral("here 0 new 1 changed 0 deleted; server 0 created 1 modified 0 deleted; 0 conflicts, 0 left, 0 restored"));
    QCOMPARE(serverData(Standup), localVersion());
}

void tst_VelmorSync::learnsTheBatchSizeTheServerTakes()
{
    // A server that refuses a multiget for more than 5 items: the first run
    // splits what it refuses and asks for 4 at a time from then on; the
    // next run starts with 4, and nothing is refused.
    constexpr int Count = 40;
    for (int i = 0; i < Count - 2; ++i) {
        m_account->putItem(Work, Work + QStringLiteral("item-%1.ics").arg(i), FakeDavAccount::event(QStringLiteral("item-%1").arg(i), QStringLiteral("Item %1").arg(i)));
    }
    m_account->multigetLimit = 5;
    auto multigetSizes = [this] {
        QVector<int> sizes;
        for (const auto &request : m_account->requests()) {
            if (request.body.contains("calendar-multiget")) {
                // The number of items asked for in each multiget, in the order of the requests,
                // including those the server refused.
                sizes.append(request.body.count("<href"));
            }
        }
        return sizes;
    };
    auto fetched = [](const QVector<int> &sizes, int limit) {
        int count = 0;
        for (const int size : sizes) {
            // Adds up only the requests within the server's limit, since a refused one brought no
            // items.
            count += size <= limit ? size : 0;
        }
        return count;
    };

    const ToolRun first = sync({QStringLiteral("--batch"), QStringLiteral("16")});
    QVERIFY2(first.exitCode == 0, first.err.constData());
    QCOMPARE(itemFiles().size(), Count);
    const QVector<int> firstSizes = multigetSizes();
    // 16 and 8 refused; the other half of 16 goes as two at once, and so
    // does every batch after it.
    QCOMPARE(firstSizes.mid(0, 6), (QVector<int>{16, 8, 4, 4, 4, 4}));
    QCOMPARE(std::count_if(firstSizes.cbegin(), firstSizes.cend(), [](int size) { return size > 5; }), 2);
    // The accepted requests add up to exactly 40, so the splitting neither lost an item nor
    // fetched one twice.
    QCOMPARE(fetched(firstSizes, 5), Count);

    for (int i = 0; i < Count - 2; ++i) {
        m_account->putItem(Work, Work + QStringLiteral("item-%1.ics").arg(i), FakeDavAccount::event(QStringLiteral("item-%1").arg(i), QStringLiteral("Item %1, moved").arg(i)));
    }
    m_account->resetCounts();
    // The option still says 16. The size of 4 can only come from what the first run stored.
    const ToolRun second = sync({QStringLiteral("--batch"), QStringLiteral("16")});
    QVERIFY2(second.exitCode == 0, second.err.constData());
    // The 38 items changed, 4 at a time.
    QCOMPARE(multigetSizes(), (QVector<int>{4, 4, 4, 4, 4, 4, 4, 4, 4, 2}));
    QCOMPARE(readFile(mirror() + QStringLiteral("/work/item-7.ics")), FakeDavAccount::event(QStringLiteral("item-7"), QStringLiteral("Item 7, moved")));

    // Asked for fewer, it asks for fewer.
    for (int i = 0; i < 6; ++i) {
        m_account->putItem(Work, Work + QStringLiteral("item-%1.ics").arg(i), FakeDavAccount::event(QStringLiteral("item-%1").arg(i), QStringLiteral("Item %1, again").arg(i)));
    }
    m_account->resetCounts();
    const ToolRun third = sync({QStringLiteral("--batch"), QStringLiteral("3")});
    QVERIFY2(third.exitCode == 0, third.err.constData());
    // The smaller of the two numbers counts: the option's 3 is below the learned 4, so 6 items
    // take two requests.
    QCOMPARE(multigetSizes(), (QVector<int>{3, 3}));
}

// The tests need an event loop but no display, so QCoreApplication is enough. The moc output is
// included here because the test class is declared in this .cpp.
QTEST_GUILESS_MAIN(tst_VelmorSync)
#include "tst_velmorsync.moc"
