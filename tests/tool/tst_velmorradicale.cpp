/*
 * Runs the sync tool as a separate process against a live Radicale, which a Python script starts
 * and seeds once for the whole class and stops at the end. The script describes the server in a
 * JSON file kept in m_server, and the tests take their URLs and expected data from it. They share
 * that one server, so what one test changes there is seen by the tests after it, while each syncs
 * into folders of its own. Calls to the tool go through run(), which also looks for a leaked
 * password. The Ctrl-C test stands apart: it drives the script itself, with its own server and
 * temporary directory.
 */
#include "toolprocess.h"

#include <QDir>
#include <QDebug>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace
{
// An absolute path, so that the interpreter asked for the radicale module is the same one that
// later runs the server script, whatever PATH says.
const QString Python = QStringLiteral("/usr/bin/python3");
// Given to the server when it starts and to the tool in run(), so both have to use this one
// constant. The tests also search the tool's output and the mirrored files for it, so it must not
// be a string that could turn up there by chance.
const QString Password = QStringLiteral("rad-Pw-93k");
} // namespace

/**
 * The tool against a real Radicale on loopback, started and seeded by
 * scripts/davservers.py.
 */
class tst_VelmorRadicale : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void discover_data();
    void discover();
    // Has to stay ahead of the tests that write to the server. Its first run compares the mirror
    // with the seed byte for byte, and Qt Test calls the slots in the order of their declaration.
    // With twoWayRoundTrip or the khal test above it, the server would no longer hold just the
    // seed.
    void syncFollowsTheServer();
    void twoWayRoundTrip();
    void khalAndKhardReadAndWriteTheFolder();
    void ctrlCStopsWhatTheDemoStarted_data();
    void ctrlCStopsWhatTheDemoStarted();

private:
    ToolRun run(const QStringList &arguments);
    QString withUser(const QString &path) const;
    QByteArrayList seededData(const QString &collection) const;
    QStringList syncCommand(const QString &dir) const;

    // Holds the server's storage as well as the synced folders and config files. It goes away with
    // the test object, which is after cleanupTestCase has told the server to stop.
    QTemporaryDir m_dir;
    // What the script reported about the running server: url, principal, the calendar and
    // addressbook paths and, under seed, the path and data of the items of each collection. Filled
    // in initTestCase and only read afterwards, so it keeps describing the seed even when tests
    // have changed the server.
    QJsonObject m_server;
    // Set only after the start command has exited with 0, so that cleanupTestCase has nothing to
    // stop after a skip or a failed start.
    bool m_started = false;
};

void tst_VelmorRadicale::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess check;
    check.start(Python, {QStringLiteral("-c"), QStringLiteral("import radicale")});
    // A skip in initTestCase skips the whole class, so a machine without Radicale reports no
    // failure. waitForFinished is also false when the interpreter cannot be started at all, which
    // ends in the same skip.
    if (!check.waitForFinished(30000) || check.exitCode() != 0) {
        QSKIP("Radicale is not installed (scripts/bootstrap installs it)");
    }
    QProcess start;
    start.start(Python, {QStringLiteral(VELMOR_SOURCE_DIR "/scripts/davservers.py"), QStringLiteral("start"), QStringLiteral("radicale"), QStringLiteral("--storage"),
                         m_dir.filePath(QStringLiteral("server")), QStringLiteral("--user"), QStringLiteral("alice"), QStringLiteral("--password"), Password,
                         QStringLiteral("--events"), QStringLiteral("12"), QStringLiteral("--todos"), QStringLiteral("3"), QStringLiteral("--contacts"),
                         QStringLiteral("5")});
    QVERIFY(start.waitForFinished(120000));
    QVERIFY2(start.exitCode() == 0, start.readAllStandardError().constData());
    m_started = true;
    // Standard output carries the path of the JSON file, not the JSON itself. trimmed() takes off
    // the line end, which would otherwise become part of the file name. Content that does not
    // parse gives an empty object, and the next check fails on that.
    m_server = QJsonDocument::fromJson(readFile(QString::fromUtf8(start.readAllStandardOutput().trimmed()))).object();
    QVERIFY(!m_server.isEmpty());
}

void tst_VelmorRadicale::cleanupTestCase()
{
    if (m_started) {
        // The script is told which server to stop by its storage folder, so this path has to match
        // the one given to start.
        QProcess::execute(Python, {QStringLiteral(VELMOR_SOURCE_DIR "/scripts/davservers.py"), QStringLiteral("stop"), QStringLiteral("--storage"), m_dir.filePath(QStringLiteral("server"))});
    }
}

ToolRun tst_VelmorRadicale::run(const QStringList &arguments)
{
    // The password is handed over beside the arguments and is in neither the URL nor an option.
    // That way, a match in the output below means the tool printed it, not that it echoed its
    // command line.
    ToolRun result = runTool(arguments, Password);
    // Whatever the tool printed, the password is not in it.
    if (result.out.contains(Password.toUtf8()) || result.err.contains(Password.toUtf8())) {
        // The tests expect 0, or 3 for an unresolved conflict, so -2 fails whichever check looks
        // at the exit code. This branch logs nothing, which keeps the leaked text out of the
        // warning below.
        result.exitCode = -2;
    } else if (result.exitCode != 0) {
        // What the tool said goes into the log, for the checks that only compare the exit code.
        qWarning().noquote() << "velmor" << arguments.value(0) << "exited with" << result.exitCode << result.err;
    }
    return result;
}

QString tst_VelmorRadicale::withUser(const QString &path) const
{
    // Puts the user name into the server's base URL, drops the base's own path and trailing slash,
    // and appends the given path as plain text. Percent-encoding in the path thus stays as the
    // script wrote it. The path has to begin with a slash, or it would run into the host and port.
    QUrl url(m_server.value(QStringLiteral("url")).toString());
    url.setUserName(QStringLiteral("alice"));
    url.setPath(QString(), QUrl::DecodedMode);
    return url.toString(QUrl::StripTrailingSlash) + path;
}

QByteArrayList tst_VelmorRadicale::seededData(const QString &collection) const
{
    QByteArrayList data;
    for (const QJsonValue &item : m_server.value(QStringLiteral("seed")).toObject().value(collection).toArray()) {
        data.append(item.toObject().value(QStringLiteral("data")).toString().toUtf8());
    }
    // Sorted because the other side of the comparison comes from a directory listing, whose order
    // has nothing to do with the order of seeding. Both sides sorted, equal lists mean the same
    // items with the same number of copies.
    std::sort(data.begin(), data.end());
    return data;
}

void tst_VelmorRadicale::discover_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("collection");
    QTest::addColumn<QString>("contentType");
    QTest::newRow("caldav") << "caldav" << "calendar" << "events";
    QTest::newRow("carddav") << "carddav" << "addressbook" << "contacts";
}

void tst_VelmorRadicale::discover()
{
    QFETCH(QString, protocol);
    QFETCH(QString, collection);
    QFETCH(QString, contentType);
    const ToolRun result = run({QStringLiteral("discover"), withUser(m_server.value(QStringLiteral("principal")).toString()), QStringLiteral("--protocol"), protocol,
                                QStringLiteral("--json")});
    QVERIFY2(result.exitCode == 0, result.err.constData());
    const QJsonArray collections = QJsonDocument::fromJson(result.out).object().value(QStringLiteral("collections")).toArray();
    // The principal owns a calendar and an address book. The --protocol option narrows the search
    // to one of them, so a second entry would mean that the option was not honoured.
    QCOMPARE(collections.size(), 1);
    const QJsonObject found = collections.at(0).toObject();
    // The tool was given a URL with alice in it, but the expected one is built from the plain base
    // URL. A reported address that still carried the user name would fail the comparison.
    QUrl expected(m_server.value(QStringLiteral("url")).toString());
    expected.setPath(m_server.value(collection).toString());
    QCOMPARE(found.value(QStringLiteral("url")).toString(), expected.toDisplayString());
    QVERIFY(found.value(QStringLiteral("contentTypes")).toArray().contains(contentType));
    QVERIFY(!found.value(QStringLiteral("ctag")).toString().isEmpty());
    QVERIFY(!found.value(QStringLiteral("displayName")).toString().isEmpty());
}

void tst_VelmorRadicale::syncFollowsTheServer()
{
    const QString account = withUser(m_server.value(QStringLiteral("principal")).toString());
    const QString dir = m_dir.filePath(QStringLiteral("mirror"));
    // No --json here, unlike syncCommand(): this test checks the summary line that a person would
    // read.
    const QStringList sync{QStringLiteral("sync"), account, dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav")};
    const int calendarItems = seededData(QStringLiteral("calendar")).size();
    const int contacts = seededData(QStringLiteral("addressbook")).size();

    const ToolRun first = run(sync);
    QVERIFY2(first.exitCode == 0, first.err.constData());
    // The counts come from the seed rather than from fixed numbers. With 15 calendar items and 5
    // contacts, the line has to begin with 2 collections and 20 new.
    QVERIFY2(first.out.startsWith(QStringLiteral("2 collections: %1 new, 0 changed, 0 deleted, 0 unchanged; ").arg(calendarItems + contacts).toUtf8()),
             first.out.constData());

    // Every item arrived byte for byte, one file each.
    const QString calendarFolder = dir + QStringLiteral("/calendar");
    const QString contactsFolder = dir + QStringLiteral("/contacts");
    auto folderData = [](const QString &folder, const QString &pattern) {
        QByteArrayList data;
        for (const QString &file : QDir(folder).entryList({pattern}, QDir::Files)) {
            data.append(readFile(folder + QLatin1Char('/') + file));
        }
        std::sort(data.begin(), data.end());
        return data;
    };
    QCOMPARE(folderData(calendarFolder, QStringLiteral("*.ics")), seededData(QStringLiteral("calendar")));
    QCOMPARE(folderData(contactsFolder, QStringLiteral("*.vcf")), seededData(QStringLiteral("addressbook")));
    QVERIFY(QFile::exists(calendarFolder + QStringLiteral("/displayname")));

    const ToolRun second = run(sync);
    QCOMPARE(second.exitCode, 0);
    QVERIFY2(second.out.startsWith(QStringLiteral("2 collections: 0 new, 0 changed, 0 deleted, %1 unchanged; ").arg(calendarItems + contacts).toUtf8()),
             second.out.constData());

    // Change, delete and add one calendar item on the server with the tool itself.
    const QJsonArray seeded = m_server.value(QStringLiteral("seed")).toObject().value(QStringLiteral("calendar")).toArray();
    const QString changedUrl = withUser(seeded.at(0).toObject().value(QStringLiteral("path")).toString());
    const QString deletedUrl = withUser(seeded.at(1).toObject().value(QStringLiteral("path")).toString());
    const ToolRun list = run({QStringLiteral("list"), withUser(m_server.value(QStringLiteral("calendar")).toString()), QStringLiteral("--json")});
    QCOMPARE(list.exitCode, 0);
    // Maps each item's URL, as the list command prints it, to its ETag. Those URLs carry no user
    // name, so the lookups below strip it from changedUrl and deletedUrl first; otherwise they
    // would find nothing and pass an empty ETag.
    QHash<QString, QString> etags;
    for (const QJsonValue &item : QJsonDocument::fromJson(list.out).object().value(QStringLiteral("items")).toArray()) {
        etags.insert(item.toObject().value(QStringLiteral("url")).toString(), item.toObject().value(QStringLiteral("etag")).toString());
    }
    const QString changedFile = m_dir.filePath(QStringLiteral("changed.ics"));
    QByteArray changed = seeded.at(0).toObject().value(QStringLiteral("data")).toString().toUtf8();
    changed.replace("SUMMARY:", "SUMMARY:Moved ");
    QFile file(changedFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(changed);
    // Closed before the tool runs, since buffered data would not yet be in the file that the other
    // process opens.
    file.close();
    QCOMPARE(run({QStringLiteral("put"), changedUrl, changedFile, QStringLiteral("--etag"), etags.value(QUrl(changedUrl).toDisplayString(QUrl::RemoveUserInfo))}).exitCode, 0);
    QCOMPARE(run({QStringLiteral("rm"), deletedUrl, QStringLiteral("--etag"), etags.value(QUrl(deletedUrl).toDisplayString(QUrl::RemoveUserInfo))}).exitCode, 0);
    const QString addedFile = m_dir.filePath(QStringLiteral("added.ics"));
    QFile added(addedFile);
    QVERIFY(added.open(QIODevice::WriteOnly));
    // QByteArray::replace works in place, so a copy is altered and changed keeps its bytes for the
    // comparison further down. The new UID makes this a separate event instead of a second copy of
    // the changed one.
    added.write(QByteArray(changed).replace("UID:", "UID:added-"));
    added.close();
    QCOMPARE(run({QStringLiteral("put"), withUser(m_server.value(QStringLiteral("calendar")).toString() + QStringLiteral("added.ics")), addedFile, QStringLiteral("--create")}).exitCode, 0);

    const ToolRun third = run(sync);
    QCOMPARE(third.exitCode, 0);
    // Two of the earlier items are no longer unchanged, one edited and one deleted, and the added
    // one counts as new. From 20 items that leaves 18 unchanged.
    QVERIFY2(third.out.startsWith(QStringLiteral("2 collections: 1 new, 1 changed, 1 deleted, %1 unchanged; ").arg(calendarItems + contacts - 2).toUtf8()),
             third.out.constData());
    // One file went and one came, so the number of files is the same as at the start.
    QCOMPARE(QDir(calendarFolder).entryList({QStringLiteral("*.ics")}, QDir::Files).size(), calendarItems);
    QVERIFY(readFile(calendarFolder + QStringLiteral("/added.ics")).contains("UID:added-"));
    QVERIFY(folderData(calendarFolder, QStringLiteral("*.ics")).contains(changed));

    // No file anywhere in the mirror holds the password.
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QVERIFY2(!readFile(path).contains(Password.toUtf8()), qPrintable(path));
    }
}

QStringList tst_VelmorRadicale::syncCommand(const QString &dir) const
{
    // Covers both protocols, so a run fills a calendar and a contacts folder, and asks for JSON
    // because serverCounts() reads its totals. Callers append further options to the end of the
    // list.
    return {QStringLiteral("sync"), withUser(m_server.value(QStringLiteral("principal")).toString()), dir, QStringLiteral("--protocol"),
            QStringLiteral("caldav,carddav"), QStringLiteral("--json")};
}

namespace
{
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    file.write(data);
}

/** What a sync --json run did on the server. */
QString serverCounts(const ToolRun &run)
{
    // A field that is missing, or output that is not JSON, reads as 0 here. The callers therefore
    // check the exit code before they compare the counts.
    const QJsonObject totals = QJsonDocument::fromJson(run.out).object().value(QStringLiteral("totals")).toObject();
    const QJsonObject server = totals.value(QStringLiteral("server")).toObject();
    return QStringLiteral("%1 created, %2 modified, %3 deleted, %4 conflicts")
        .arg(server.value(QStringLiteral("created")).toInt())
        .arg(server.value(QStringLiteral("modified")).toInt())
        .arg(server.value(QStringLiteral("deleted")).toInt())
        .arg(totals.value(QStringLiteral("conflicts")).toInt());
}

/** The data of the files of @p folder whose names end in @p suffix. */
QByteArrayList filesIn(const QString &folder, const QString &suffix)
{
    QByteArrayList data;
    for (const QString &file : QDir(folder).entryList({QLatin1Char('*') + suffix}, QDir::Files)) {
        data.append(readFile(folder + QLatin1Char('/') + file));
    }
    std::sort(data.begin(), data.end());
    return data;
}
} // namespace

void tst_VelmorRadicale::twoWayRoundTrip()
{
    // Made, edited and deleted here; a second folder synced afresh shows
    // that Radicale has it all.
    const QString dir = m_dir.filePath(QStringLiteral("two-way"));
    const ToolRun first = run(syncCommand(dir));
    QVERIFY2(first.exitCode == 0, first.err.constData());
    const QString calendar = dir + QStringLiteral("/calendar");
    const QString contacts = dir + QStringLiteral("/contacts");
    const QByteArray made = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmor//tests//EN\r\nBEGIN:VEVENT\r\nUID:made-here\r\n"
                            "DTSTAMP:20250301T080000Z\r\nDTSTART:20250310T090000Z\r\nDTEND:20250310T100000Z\r\nSUMMARY:Made here\r\n"
                            "END:VEVENT\r\nEND:VCALENDAR\r\n";
    writeFile(calendar + QStringLiteral("/made-here.ics"), made);
    // Listed after made-here.ics was written and before the sync. The same list is compared again
    // after the third run, to show that syncing renames, adds and removes no event file here.
    const QStringList events = QDir(calendar).entryList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name);
    // The names are sorted, so made-here.ics may come first. The edit has to hit an item the
    // server already knows, or the run would report two created items and none modified.
    const QString edited = events.at(0) == QLatin1String("made-here.ics") ? events.at(1) : events.at(0);
    QByteArray editedData = readFile(calendar + QLatin1Char('/') + edited);
    editedData.replace("SUMMARY:", "SUMMARY:Edited here ");
    writeFile(calendar + QLatin1Char('/') + edited, editedData);
    const QStringList cards = QDir(contacts).entryList({QStringLiteral("*.vcf")}, QDir::Files, QDir::Name);
    // Read before the file is removed, since its UID is needed later to show that the contact is
    // gone from the server too.
    const QByteArray deleted = readFile(contacts + QLatin1Char('/') + cards.at(0));
    QVERIFY(QFile::remove(contacts + QLatin1Char('/') + cards.at(0)));

    const ToolRun second = run(syncCommand(dir));
    QVERIFY2(second.exitCode == 0, second.err.constData());
    QCOMPARE(serverCounts(second), QStringLiteral("1 created, 1 modified, 1 deleted, 0 conflicts"));
    const ToolRun third = run(syncCommand(dir));
    QVERIFY2(third.exitCode == 0, third.err.constData());
    // Radicale may store an uploaded item in another form than it was sent. This run shows that
    // the tool does not take that for a new change on either side.
    QCOMPARE(serverCounts(third), QStringLiteral("0 created, 0 modified, 0 deleted, 0 conflicts"));
    QCOMPARE(QDir(calendar).entryList({QStringLiteral("*.ics")}, QDir::Files, QDir::Name), events);

    // Radicale keeps what it was sent in its own form (the order of the
    // properties): the items are compared by what they say.
    const QString fresh = m_dir.filePath(QStringLiteral("fresh"));
    // An empty folder has no state of its own, so what arrives in it can only come from the
    // server.
    const ToolRun check = run(syncCommand(fresh));
    QVERIFY2(check.exitCode == 0, check.err.constData());
    const QByteArray freshCalendar = filesIn(fresh + QStringLiteral("/calendar"), QStringLiteral(".ics")).join();
    const QByteArray freshContacts = filesIn(fresh + QStringLiteral("/contacts"), QStringLiteral(".vcf")).join();
    QCOMPARE(QDir(fresh + QStringLiteral("/calendar")).entryList({QStringLiteral("*.ics")}, QDir::Files).size(), events.size());
    QCOMPARE(QDir(fresh + QStringLiteral("/contacts")).entryList({QStringLiteral("*.vcf")}, QDir::Files).size(), cards.size() - 1);
    QVERIFY(freshCalendar.contains("UID:made-here") && freshCalendar.contains("SUMMARY:Made here"));
    QCOMPARE(freshCalendar.count("SUMMARY:Edited here "), 1);
    const int uid = deleted.indexOf("UID:");
    // Cuts from UID: up to the carriage return, so a line UID:abc gives just UID:abc. The whole
    // card would be no use for the search, as the server may have reordered its properties.
    const QByteArray deletedUid = deleted.mid(uid, deleted.indexOf('\r', uid) - uid);
    QVERIFY(uid >= 0 && !freshContacts.contains(deletedUid));

    // The server's change to the edited item, and an edit here too: a
    // conflict, left as it is, then settled with --conflict keep-both.
    const QString freshEdited = fresh + QStringLiteral("/calendar/") + edited;
    // The fresh folder now plays a second device: its edit is uploaded, and to the first folder it
    // looks like a change made on the server. This relies on the item having the same file name in
    // both folders.
    QByteArray serverSide = readFile(freshEdited);
    serverSide.replace("SUMMARY:Edited here ", "SUMMARY:Edited there ");
    writeFile(freshEdited, serverSide);
    const ToolRun there = run(syncCommand(fresh));
    QVERIFY2(there.exitCode == 0, there.err.constData());
    QCOMPARE(serverCounts(there), QStringLiteral("0 created, 1 modified, 0 deleted, 0 conflicts"));
    QByteArray localSide = editedData;
    localSide.replace("SUMMARY:Edited here ", "SUMMARY:Edited here again ");
    writeFile(calendar + QLatin1Char('/') + edited, localSide);
    const ToolRun stopped = run(syncCommand(dir));
    // Without a --conflict option, the tool stops at the conflict: exit code 3, the file as the
    // user left it, and a message naming the item.
    QCOMPARE(stopped.exitCode, 3);
    QVERIFY2(stopped.err.contains(("velmor: sync: conflict: calendar/" + edited + " changed here and on the server").toUtf8()), stopped.err.constData());
    QCOMPARE(readFile(calendar + QLatin1Char('/') + edited), localSide);
    const ToolRun kept = run(syncCommand(dir) + QStringList{QStringLiteral("--conflict"), QStringLiteral("keep-both")});
    QVERIFY2(kept.exitCode == 0, kept.err.constData());
    QVERIFY(readFile(calendar + QLatin1Char('/') + edited).contains("SUMMARY:Edited there "));
    // With keep-both, the server's version takes the item's own name and the local one moves
    // beside it, under a suffix that the *.ics pattern does not match.
    QCOMPARE(readFile(calendar + QLatin1Char('/') + edited + QStringLiteral(".conflict")), localSide);
}

void tst_VelmorRadicale::khalAndKhardReadAndWriteTheFolder()
{
    // The vdir as khal and khard (Debian's packages) use it: an event made
    // with khal goes to the server, and both read what the sync wrote.
    const QString khal = QStandardPaths::findExecutable(QStringLiteral("khal"));
    const QString khard = QStandardPaths::findExecutable(QStringLiteral("khard"));
    if (khal.isEmpty() || khard.isEmpty()) {
        QSKIP("khal or khard is not installed (scripts/bootstrap installs them)");
    }
    const QString dir = m_dir.filePath(QStringLiteral("khal"));
    QVERIFY2(run(syncCommand(dir)).exitCode == 0, "first sync");
    const QString khalConfig = m_dir.filePath(QStringLiteral("khal.conf"));
    // CALENDAR and CACHE are placeholders that configureKhal() fills in. The fixed time formats
    // and UTC make khal's output the same on any machine, which the search for 10:00-11:00 below
    // depends on.
    const QByteArray khalSettings = "[calendars]\n[[work]]\npath = CALENDAR\ntype = calendar\n"
                                    "[locale]\ntimeformat = %H:%M\ndateformat = %Y-%m-%d\nlongdateformat = %Y-%m-%d\n"
                                    "datetimeformat = %Y-%m-%d %H:%M\nlongdatetimeformat = %Y-%m-%d %H:%M\n"
                                    "local_timezone = UTC\ndefault_timezone = UTC\n[sqlite]\npath = CACHE\n";
    auto configureKhal = [&](const QString &folder, const QString &cache) {
        writeFile(khalConfig, QByteArray(khalSettings).replace("CALENDAR", QFile::encodeName(folder + QStringLiteral("/calendar"))).replace("CACHE", QFile::encodeName(cache)));
    };
    configureKhal(dir, m_dir.filePath(QStringLiteral("khal.db")));
    auto tool = [](const QString &program, const QStringList &arguments) {
        QProcess process;
        // With no input to read, a program that asks a question gets end of file instead of
        // holding up the test until the time limit.
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(program, arguments);
        process.waitForFinished(60000);
        return QPair<int, QByteArray>(process.exitCode(), process.readAllStandardOutput() + process.readAllStandardError());
    };
    const auto made = tool(khal, {QStringLiteral("-c"), khalConfig, QStringLiteral("new"), QStringLiteral("-a"), QStringLiteral("work"), QStringLiteral("2025-03-12"),
                                  QStringLiteral("10:00"), QStringLiteral("11:00"), QStringLiteral("Planned with khal")});
    QVERIFY2(made.first == 0, made.second.constData());
    const ToolRun up = run(syncCommand(dir));
    QVERIFY2(up.exitCode == 0, up.err.constData());
    QCOMPARE(serverCounts(up), QStringLiteral("1 created, 0 modified, 0 deleted, 0 conflicts"));

    // A folder synced afresh: khal finds the event there, khard the contacts.
    const QString check = m_dir.filePath(QStringLiteral("khal-check"));
    QVERIFY2(run(syncCommand(check)).exitCode == 0, "fresh sync");
    // A cache file of its own for the second folder. With the first one, khal could list the event
    // from what it remembered instead of from the freshly synced files.
    configureKhal(check, m_dir.filePath(QStringLiteral("khal-check.db")));
    const auto listed = tool(khal, {QStringLiteral("-c"), khalConfig, QStringLiteral("list"), QStringLiteral("2025-03-12"), QStringLiteral("1d")});
    QVERIFY2(listed.first == 0 && listed.second.contains("10:00-11:00 Planned with khal"), listed.second.constData());
    const QString khardConfig = m_dir.filePath(QStringLiteral("khard.conf"));
    writeFile(khardConfig, "[addressbooks]\n[[contacts]]\npath = " + QFile::encodeName(check + QStringLiteral("/contacts"))
                               + "\n[general]\ndefault_action = list\neditor = /bin/true\nmerge_editor = /bin/true\n");
    const auto cards = tool(khard, {QStringLiteral("-c"), khardConfig, QStringLiteral("list")});
    QVERIFY2(cards.first == 0, cards.second.constData());
    // Every contact of the folder (the other tests change the address book).
    const QByteArrayList synced = filesIn(check + QStringLiteral("/contacts"), QStringLiteral(".vcf"));
    QVERIFY(!synced.isEmpty());
    // Counts one address per contact, so a contact that khard dropped or listed twice would show
    // even if the checks below passed.
    QCOMPARE(cards.second.count("@example.org"), synced.size());
    for (const QByteArray &card : synced) {
        // khard shows a contact by its N and its address.
        const int line = card.indexOf("\nEMAIL");
        const int start = card.indexOf(':', line) + 1;
        const QByteArray address = card.mid(start, card.indexOf('\n', start) - start).trimmed();
        QVERIFY2(line >= 0 && cards.second.contains(address), (address + " not in: " + cards.second).constData());
    }
}

void tst_VelmorRadicale::ctrlCStopsWhatTheDemoStarted_data()
{
    // When Ctrl-C comes, counted from the moment the run's temporary folder
    // is there: while Radicale starts or is seeded, while the command runs,
    // while the servers are stopped, or after all.
    QTest::addColumn<int>("afterMs");
    // Densest while Radicale is launched, when a server half started is easily missed.
    for (int ms = 0; ms < 600; ms += 30) {
        QTest::addRow("%d-ms", ms) << ms;
    }
    for (const int ms : {600, 900, 1300, 1800, 2500}) {
        QTest::addRow("%d-ms", ms) << ms;
    }
}

void tst_VelmorRadicale::ctrlCStopsWhatTheDemoStarted()
{
    // scripts/demo runs its steps under "davservers.py run". Ctrl-C, which
    // the terminal sends to the whole foreground process group, at any
    // moment leaves no Radicale running and no temporary folder, and prints
    // no Python traceback.
    QFETCH(int, afterMs);
    // Serves as TMPDIR for this run alone. Its unique path is what later tells this run's
    // processes and leftovers from those of other rows or programs.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QProcess script;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    environment.insert(QStringLiteral("PYTHONFAULTHANDLER"), QStringLiteral("1"));
    script.setProcessEnvironment(environment);
    // setsid: the script leads a process group, as a shell's foreground job does.
    script.start(QStringLiteral("setsid"), {Python, QStringLiteral(VELMOR_SOURCE_DIR "/scripts/davservers.py"), QStringLiteral("run"), QStringLiteral("--servers"),
                                           QStringLiteral("radicale"), QStringLiteral("--events"), QStringLiteral("3"), QStringLiteral("--todos"),
                                           QStringLiteral("1"), QStringLiteral("--contacts"), QStringLiteral("2"), QStringLiteral("--"),
                                           QStringLiteral("sleep"), QStringLiteral("1")});
    QVERIFY(script.waitForStarted());
    // The folder is made once the script's signal handling is in place:
    // before, a Ctrl-C only meets the interpreter starting.
    const auto stacks = [&script] {
        // Where the script is: every thread's stack (faulthandler on SIGABRT).
        ::kill(pid_t(script.processId()), SIGABRT);
        script.waitForFinished(10000);
        return QString::fromUtf8(script.readAllStandardError());
    };
    QElapsedTimer waited;
    waited.start();
    // (Python's tempfile first writes and removes a file of its own there.)
    const auto folderMade = [&tmp] {
        return !QDir(tmp.path()).entryList({QStringLiteral("velmor-dav-*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty();
    };
    // Ends on the folder, on the script's end or after a minute, so a script that fails early is
    // reported at once with its stacks.
    while (!folderMade() && script.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        QTest::qWait(5);
    }
    if (!folderMade()) {
        QFAIL(qPrintable(QStringLiteral("no folder made:\n") + stacks()));
    }
    // qWait keeps the event loop running, which is how QProcess notices that the script has ended.
    // A plain sleep would leave processId() set for a process that is already gone.
    QTest::qWait(afterMs);
    // processId() is 0 once the script is seen to have ended.
    if (script.processId() > 0) {
        ::kill(-pid_t(script.processId()), SIGINT);
    }
    // waitForFinished returns false for a process that has already finished, so the state is asked
    // first; a late row would otherwise fail although the script ended normally.
    if (script.state() != QProcess::NotRunning && !script.waitForFinished(120000)) {
        QFAIL(qPrintable(QStringLiteral("the script did not end:\n") + stacks()));
    }
    const QByteArray err = script.readAllStandardError();
    QVERIFY2(!err.contains("Traceback"), err.constData());
    // Ended by the signal itself while nothing was started yet, by the
    // shell's status for it, or by the command's own.
    QVERIFY2(script.exitStatus() == QProcess::CrashExit || script.exitCode() == 0 || script.exitCode() == 128 + SIGINT, err.constData());

    // No process of the run is left (a server that got the parent-death
    // signal at the script's end may take a moment): none has the run's
    // folder on its command line.
    const auto processesLeft = [&tmp] {
        QStringList left;
        const QStringList pids = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
        for (const QString &pid : pids) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            // A process may end between the listing and the open; the open then fails and the
            // process is rightly not counted.
            if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(tmp.path().toUtf8())) {
                left.append(pid);
            }
        }
        return left;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(processesLeft().isEmpty(), qPrintable(processesLeft().join(QLatin1Char(' ')) + QLatin1Char('\n') + QString::fromUtf8(err)), 15000);
    // Hidden entries are included, so a leftover dot file counts as well as a folder.
    const QStringList folders = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QVERIFY2(folders.isEmpty(), qPrintable(folders.join(QLatin1Char(' ')) + QLatin1Char('\n') + QString::fromUtf8(err)));
}

// Needs no display, as it runs on QCoreApplication. The moc file is included below because the
// Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(tst_VelmorRadicale)
#include "tst_velmorradicale.moc"
