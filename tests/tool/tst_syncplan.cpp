/*
 * Checks the decisions of a sync without a network or a disk: each test fills in plain values,
 * calls a function of SyncPlan and compares what comes back. The first tests describe both sides
 * in an Input and look at the actions make() returns. The same conflict kinds are then given to
 * resolve(), which picks an outcome by policy, mode and equality of content. The last tests cover
 * the names made for new items and for .conflict files. A test with a _data() method runs once per
 * row of that table.
 */
#include "syncplan.h"

#include <QTest>

using namespace VelmorTool;

using Action = SyncPlan::Action;
using Conflict = SyncPlan::Conflict;
using Known = SyncPlan::Known;
using Resolution = SyncPlan::Resolution;

// Test columns keep their values in a QVariant, so an enum used as a column type has to be
// declared to the meta-type system. The macro specialises a Qt template and must therefore stand
// outside every namespace.
Q_DECLARE_METATYPE(Action::Kind)
Q_DECLARE_METATYPE(Conflict)
Q_DECLARE_METATYPE(ConflictPolicy)
Q_DECLARE_METATYPE(Known::Local)
Q_DECLARE_METATYPE(Resolution)
Q_DECLARE_METATYPE(SyncMode)

namespace
{
const QString Href = QStringLiteral("http://127.0.0.1/alice/work/standup.ics");
const QString File = QStringLiteral("standup.ics");

// What happened to the known item on the server since its ETag was recorded. knownItem() turns
// Changed and Deleted into entries of two containers and Unchanged into no entry at all.
enum class Server { Unchanged, Changed, Deleted };
} // namespace
Q_DECLARE_METATYPE(Server)

class tst_SyncPlan : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void knownItem_data();
    void knownItem();
    void unknownFile_data();
    void unknownFile();
    void serverNewItemIsFetched();
    void unchangedOnBothSidesNeedsNothing();
    void resolve_data();
    void resolve();
    void hrefForNewFile_data();
    void hrefForNewFile();
    void conflictName();
};

// Two modes, three local and three server states give 18 rows, so each combination has exactly one
// expected result. A new mode or state needs rows for all its combinations.
void tst_SyncPlan::knownItem_data()
{
    QTest::addColumn<SyncMode>("mode");
    QTest::addColumn<Known::Local>("local");
    QTest::addColumn<Server>("server");
    // Where acts is false, make() must return no action; the kind, etag and conflict of such a row
    // are fillers that are not compared.
    QTest::addColumn<bool>("acts");
    QTest::addColumn<Action::Kind>("kind");
    QTest::addColumn<QString>("etag");
    QTest::addColumn<Conflict>("conflict");

    const auto two = SyncMode::TwoWay;
    const auto mirror = SyncMode::DownloadOnly;
    // An action is expected to carry the fresh ETag if the server changed the item and the
    // recorded one otherwise. Both texts must match the literals knownItem() puts in the input.
    const QString old = QStringLiteral("\"e1\"");
    const QString fresh = QStringLiteral("\"e2\"");
    // Every local state against every server state, both ways and mirrored.
    QTest::newRow("two-way/unchanged/unchanged") << two << Known::Unchanged << Server::Unchanged << false << Action::Fetch << QString() << Conflict::None;
    QTest::newRow("two-way/unchanged/changed") << two << Known::Unchanged << Server::Changed << true << Action::Fetch << fresh << Conflict::None;
    QTest::newRow("two-way/unchanged/deleted") << two << Known::Unchanged << Server::Deleted << true << Action::RemoveLocal << old << Conflict::None;
    QTest::newRow("two-way/changed/unchanged") << two << Known::Changed << Server::Unchanged << true << Action::Modify << old << Conflict::None;
    // Both versions exist and may turn out to have the same content, so this gives Compare;
    // resolve() answers equal content with InStep. With one side deleted there is nothing to
    // compare, and those rows go straight to Resolve.
    QTest::newRow("two-way/changed/changed") << two << Known::Changed << Server::Changed << true << Action::Compare << fresh << Conflict::BothChanged;
    QTest::newRow("two-way/changed/deleted") << two << Known::Changed << Server::Deleted << true << Action::Resolve << old
                                             << Conflict::LocalChangedServerDeleted;
    QTest::newRow("two-way/deleted/unchanged") << two << Known::Deleted << Server::Unchanged << true << Action::DeleteRemote << old << Conflict::None;
    QTest::newRow("two-way/deleted/changed") << two << Known::Deleted << Server::Changed << true << Action::Resolve << fresh
                                             << Conflict::LocalDeletedServerChanged;
    QTest::newRow("two-way/deleted/deleted") << two << Known::Deleted << Server::Deleted << true << Action::Forget << old << Conflict::None;
    QTest::newRow("mirror/unchanged/unchanged") << mirror << Known::Unchanged << Server::Unchanged << false << Action::Fetch << QString() << Conflict::None;
    QTest::newRow("mirror/unchanged/changed") << mirror << Known::Unchanged << Server::Changed << true << Action::Fetch << fresh << Conflict::None;
    QTest::newRow("mirror/unchanged/deleted") << mirror << Known::Unchanged << Server::Deleted << true << Action::RemoveLocal << old << Conflict::None;
    // No mirror row expects Modify or DeleteRemote. While the server still has the item, a local
    // edit or deletion is answered with Restore, under the recorded ETag if the server stood still
    // and the new one if it moved.
    QTest::newRow("mirror/changed/unchanged") << mirror << Known::Changed << Server::Unchanged << true << Action::Restore << old << Conflict::None;
    QTest::newRow("mirror/changed/changed") << mirror << Known::Changed << Server::Changed << true << Action::Restore << fresh << Conflict::None;
    QTest::newRow("mirror/changed/deleted") << mirror << Known::Changed << Server::Deleted << true << Action::RemoveLocal << old << Conflict::None;
    QTest::newRow("mirror/deleted/unchanged") << mirror << Known::Deleted << Server::Unchanged << true << Action::Restore << old << Conflict::None;
    QTest::newRow("mirror/deleted/changed") << mirror << Known::Deleted << Server::Changed << true << Action::Restore << fresh << Conflict::None;
    QTest::newRow("mirror/deleted/deleted") << mirror << Known::Deleted << Server::Deleted << true << Action::Forget << old << Conflict::None;
}

void tst_SyncPlan::knownItem()
{
    QFETCH(SyncMode, mode);
    QFETCH(Known::Local, local);
    QFETCH(Server, server);
    QFETCH(bool, acts);
    QFETCH(Action::Kind, kind);
    QFETCH(QString, etag);
    QFETCH(Conflict, conflict);

    SyncPlan::Input input;
    input.mode = mode;
    input.known.append(Known{Href, File, QStringLiteral("\"e1\""), local});
    // Absence from both containers is how the input says that the server left the item alone.
    if (server == Server::Changed) {
        input.serverChanged.insert(Href, QStringLiteral("\"e2\""));
    } else if (server == Server::Deleted) {
        input.serverDeleted.insert(Href);
    }
    const QVector<Action> actions = SyncPlan::make(input);
    // Compared first because a failed QCOMPARE leaves the method, so at(0) is not reached on an
    // empty vector.
    QCOMPARE(actions.size(), acts ? 1 : 0);
    if (acts) {
        QCOMPARE(actions.at(0).kind, kind);
        QCOMPARE(actions.at(0).href, Href);
        QCOMPARE(actions.at(0).file, File);
        QCOMPARE(actions.at(0).etag, etag);
        QCOMPARE(actions.at(0).conflict, conflict);
    }
}

// An unknown file has no recorded ETag to tell which side changed. If the server has the item too,
// both modes expect Compare; they differ only for a file the server lacks.
void tst_SyncPlan::unknownFile_data()
{
    QTest::addColumn<SyncMode>("mode");
    QTest::addColumn<bool>("onServer");
    QTest::addColumn<Action::Kind>("kind");

    // The files of a khal or khard user, or of a run that stopped before it
    // saved the state: never removed, uploaded or left alone.
    QTest::newRow("two-way/new") << SyncMode::TwoWay << false << Action::Create;
    QTest::newRow("two-way/on-server-too") << SyncMode::TwoWay << true << Action::Compare;
    QTest::newRow("mirror/new") << SyncMode::DownloadOnly << false << Action::Leave;
    QTest::newRow("mirror/on-server-too") << SyncMode::DownloadOnly << true << Action::Compare;
}

void tst_SyncPlan::unknownFile()
{
    QFETCH(SyncMode, mode);
    QFETCH(bool, onServer);
    QFETCH(Action::Kind, kind);

    SyncPlan::Input input;
    input.mode = mode;
    input.unknownFiles.append(QStringLiteral("invite.ics"));
    const QString href = QStringLiteral("http://127.0.0.1/alice/work/invite.ics");
    // The file's href is supplied even when the server lacks the item. It links the file name to
    // an entry of serverChanged, and the action must carry it in either case.
    input.hrefOfUnknown.insert(QStringLiteral("invite.ics"), href);
    if (onServer) {
        input.serverChanged.insert(href, QStringLiteral("\"e9\""));
    }
    const QVector<Action> actions = SyncPlan::make(input);
    // The server's item is the file's: one action for both.
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.at(0).kind, kind);
    QCOMPARE(actions.at(0).file, QStringLiteral("invite.ics"));
    QCOMPARE(actions.at(0).href, href);
    QCOMPARE(actions.at(0).etag, onServer ? QStringLiteral("\"e9\"") : QString());
    QCOMPARE(actions.at(0).conflict, onServer ? Conflict::BothChanged : Conflict::None);
}

// An href in serverChanged that belongs to neither a known item nor an unknown file is new and
// gives Fetch. The unchanged known item is there to show that it adds no action of its own.
void tst_SyncPlan::serverNewItemIsFetched()
{
    SyncPlan::Input input;
    input.known.append(Known{Href, File, QStringLiteral("\"e1\""), Known::Unchanged});
    const QString href = QStringLiteral("http://127.0.0.1/alice/work/new.ics");
    input.serverChanged.insert(href, QStringLiteral("\"n1\""));
    const QVector<Action> actions = SyncPlan::make(input);
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.at(0).kind, Action::Fetch);
    QCOMPARE(actions.at(0).href, href);
    QVERIFY(actions.at(0).file.isEmpty()); // named when it is written
    QCOMPARE(actions.at(0).etag, QStringLiteral("\"n1\""));
}

// Of 1000 known items only number 500 is changed, so a plan of one action shows that the other 999
// add none.
void tst_SyncPlan::unchangedOnBothSidesNeedsNothing()
{
    SyncPlan::Input input;
    for (int i = 0; i < 1000; ++i) {
        input.known.append(Known{Href + QString::number(i), File + QString::number(i), QStringLiteral("\"e\""), Known::Unchanged});
    }
    input.known[500].local = Known::Changed;
    const QVector<Action> actions = SyncPlan::make(input);
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.at(0).kind, Action::Modify);
    QCOMPARE(actions.at(0).href, Href + QStringLiteral("500"));
}

// Expected outcomes by conflict, policy, mode and equality of content. KeepBoth has rows of its
// own because its outcome depends on the conflict, unlike that of Stop, Server and Local.
void tst_SyncPlan::resolve_data()
{
    QTest::addColumn<Conflict>("conflict");
    QTest::addColumn<ConflictPolicy>("policy");
    QTest::addColumn<SyncMode>("mode");
    QTest::addColumn<bool>("same");
    QTest::addColumn<Resolution>("resolution");

    const auto two = SyncMode::TwoWay;
    struct Row {
        const char *name;
        Conflict conflict;
    };
    const Row conflicts[] = {
        {"both-changed", Conflict::BothChanged},
        {"local-changed-server-deleted", Conflict::LocalChangedServerDeleted},
        {"local-deleted-server-changed", Conflict::LocalDeletedServerChanged},
    };
    for (const Row &row : conflicts) {
        const QByteArray name(row.name);
        QTest::newRow(name + "/stop") << row.conflict << ConflictPolicy::Stop << two << false << Resolution::Report;
        QTest::newRow(name + "/server") << row.conflict << ConflictPolicy::Server << two << false << Resolution::TakeServer;
        QTest::newRow(name + "/local") << row.conflict << ConflictPolicy::Local << two << false << Resolution::SendLocal;
    }
    QTest::newRow("both-changed/keep-both") << Conflict::BothChanged << ConflictPolicy::KeepBoth << two << false << Resolution::KeepBoth;
    QTest::newRow("local-changed-server-deleted/keep-both")
        << Conflict::LocalChangedServerDeleted << ConflictPolicy::KeepBoth << two << false << Resolution::KeepBoth;
    // Nothing local to keep beside the server's version.
    QTest::newRow("local-deleted-server-changed/keep-both")
        << Conflict::LocalDeletedServerChanged << ConflictPolicy::KeepBoth << two << false << Resolution::TakeServer;
    // The same content on both sides is no conflict, whatever the policy.
    QTest::newRow("same/stop") << Conflict::BothChanged << ConflictPolicy::Stop << two << true << Resolution::InStep;
    QTest::newRow("same/local") << Conflict::BothChanged << ConflictPolicy::Local << two << true << Resolution::InStep;
    // Equality comes before the mirror's rule as well: with different content the same values give
    // Beside.
    QTest::newRow("same/mirror") << Conflict::BothChanged << ConflictPolicy::Stop << SyncMode::DownloadOnly << true << Resolution::InStep;
    // The mirror leaves an unknown file alone, whatever the policy.
    QTest::newRow("mirror/stop") << Conflict::BothChanged << ConflictPolicy::Stop << SyncMode::DownloadOnly << false << Resolution::Beside;
    QTest::newRow("mirror/server") << Conflict::BothChanged << ConflictPolicy::Server << SyncMode::DownloadOnly << false << Resolution::Beside;
}

void tst_SyncPlan::resolve()
{
    QFETCH(Conflict, conflict);
    QFETCH(ConflictPolicy, policy);
    QFETCH(SyncMode, mode);
    QFETCH(bool, same);
    QFETCH(Resolution, resolution);
    QCOMPARE(SyncPlan::resolve(conflict, policy, mode, same), resolution);
}

// segment is the last part of the href for a new file: the file's name where it can stand
// unencoded, else the encoded UID with the suffix, else empty.
void tst_SyncPlan::hrefForNewFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("uid");
    QTest::addColumn<QString>("segment");

    QTest::newRow("plain-name") << "invite.ics" << "uid-1" << "invite.ics";
    QTest::newRow("at-tilde-underscore") << "a_b~c@d-e.ics" << "uid-1" << "a_b~c@d-e.ics";
    QTest::newRow("blank-takes-uid") << "my invite.ics" << "uid-1" << "uid-1.ics";
    QTest::newRow("accent-takes-uid") << QStringLiteral("réunion.ics") << "uid-1" << "uid-1.ics";
    // The blank rules out the file name. In the UID the slash becomes %2F and the blank %20, while
    // @ stays; a slash left as it is would split the segment in two.
    QTest::newRow("uid-encoded") << "my invite.ics" << "a/b c@d" << "a%2Fb%20c@d.ics";
    QTest::newRow("no-uid") << "my invite.ics" << "" << "";
    // The name has only plain letters but is 124 characters long with its suffix, so length alone
    // makes it give way to the UID.
    QTest::newRow("too-long-takes-uid") << QString(120, QLatin1Char('a')) + QStringLiteral(".ics") << "u" << "u.ics";
}

void tst_SyncPlan::hrefForNewFile()
{
    QFETCH(QString, file);
    QFETCH(QString, uid);
    QFETCH(QString, segment);
    QCOMPARE(SyncPlan::hrefForNewFile(file, uid, QStringLiteral(".ics")), segment);
}

// The second argument holds the names already taken. The first choice has no number and counting
// starts at 2, so two taken names lead to conflict-3.
void tst_SyncPlan::conflictName()
{
    QCOMPARE(SyncPlan::conflictName(File, {}), QStringLiteral("standup.ics.conflict"));
    QCOMPARE(SyncPlan::conflictName(File, {QStringLiteral("standup.ics.conflict")}), QStringLiteral("standup.ics.conflict-2"));
    QCOMPARE(SyncPlan::conflictName(File, {QStringLiteral("standup.ics.conflict"), QStringLiteral("standup.ics.conflict-2")}),
             QStringLiteral("standup.ics.conflict-3"));
}

QTEST_GUILESS_MAIN(tst_SyncPlan)
#include "tst_syncplan.moc"
