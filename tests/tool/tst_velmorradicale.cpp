#include "toolprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace
{
const QString Python = QStringLiteral("/usr/bin/python3");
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
    void syncFollowsTheServer();

private:
    ToolRun run(const QStringList &arguments);
    QString withUser(const QString &path) const;
    QByteArrayList seededData(const QString &collection) const;

    QTemporaryDir m_dir;
    QJsonObject m_server;
    bool m_started = false;
};

void tst_VelmorRadicale::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess check;
    check.start(Python, {QStringLiteral("-c"), QStringLiteral("import radicale")});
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
    m_server = QJsonDocument::fromJson(readFile(QString::fromUtf8(start.readAllStandardOutput().trimmed()))).object();
    QVERIFY(!m_server.isEmpty());
}

void tst_VelmorRadicale::cleanupTestCase()
{
    if (m_started) {
        QProcess::execute(Python, {QStringLiteral(VELMOR_SOURCE_DIR "/scripts/davservers.py"), QStringLiteral("stop"), QStringLiteral("--storage"), m_dir.filePath(QStringLiteral("server"))});
    }
}

ToolRun tst_VelmorRadicale::run(const QStringList &arguments)
{
    ToolRun result = runTool(arguments, Password);
    // Whatever the tool printed, the password is not in it.
    if (result.out.contains(Password.toUtf8()) || result.err.contains(Password.toUtf8())) {
        result.exitCode = -2;
    }
    return result;
}

QString tst_VelmorRadicale::withUser(const QString &path) const
{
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
    QCOMPARE(collections.size(), 1);
    const QJsonObject found = collections.at(0).toObject();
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
    const QStringList sync{QStringLiteral("sync"), account, dir, QStringLiteral("--protocol"), QStringLiteral("caldav,carddav")};
    const int calendarItems = seededData(QStringLiteral("calendar")).size();
    const int contacts = seededData(QStringLiteral("addressbook")).size();

    const ToolRun first = run(sync);
    QVERIFY2(first.exitCode == 0, first.err.constData());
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
    file.close();
    QCOMPARE(run({QStringLiteral("put"), changedUrl, changedFile, QStringLiteral("--etag"), etags.value(QUrl(changedUrl).toDisplayString(QUrl::RemoveUserInfo))}).exitCode, 0);
    QCOMPARE(run({QStringLiteral("rm"), deletedUrl, QStringLiteral("--etag"), etags.value(QUrl(deletedUrl).toDisplayString(QUrl::RemoveUserInfo))}).exitCode, 0);
    const QString addedFile = m_dir.filePath(QStringLiteral("added.ics"));
    QFile added(addedFile);
    QVERIFY(added.open(QIODevice::WriteOnly));
    added.write(QByteArray(changed).replace("UID:", "UID:added-"));
    added.close();
    QCOMPARE(run({QStringLiteral("put"), withUser(m_server.value(QStringLiteral("calendar")).toString() + QStringLiteral("added.ics")), addedFile, QStringLiteral("--create")}).exitCode, 0);

    const ToolRun third = run(sync);
    QCOMPARE(third.exitCode, 0);
    QVERIFY2(third.out.startsWith(QStringLiteral("2 collections: 1 new, 1 changed, 1 deleted, %1 unchanged; ").arg(calendarItems + contacts - 2).toUtf8()),
             third.out.constData());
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

QTEST_GUILESS_MAIN(tst_VelmorRadicale)
#include "tst_velmorradicale.moc"
