#include "syncstate.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace VelmorTool;

namespace
{
SyncState sampleState()
{
    SyncState state;
    CollectionState work;
    work.url = QStringLiteral("http://127.0.0.1:8080/alice/work/");
    work.folder = QStringLiteral("work");
    work.protocol = QStringLiteral("CalDav");
    work.account = QStringLiteral("http://127.0.0.1:8080/alice/");
    work.ctag = QStringLiteral("\"ctag-7\"");
    work.displayName = QStringLiteral("Work ✓");
    work.color = QStringLiteral("#3366CC");
    work.complete = true;
    work.items.insert(work.url + QStringLiteral("standup.ics"), ItemState{QStringLiteral("standup.ics"), QStringLiteral("\"e1\"")});
    work.items.insert(work.url + QStringLiteral("review.ics"), ItemState{QStringLiteral("review.ics"), QString()});
    // What JSON must escape, from a server's ETag and URL: quote, backslash, control characters.
    work.items.insert(work.url + QStringLiteral("a\"b\\c\td\u0001.ics"), ItemState{QStringLiteral("a_b_c_d_.ics"), QStringLiteral("W/\"x\\y\ny\"")});
    state.collections.insert(work.url, work);
    CollectionState contacts;
    contacts.url = QStringLiteral("http://127.0.0.1:8080/alice/contacts/");
    contacts.folder = QStringLiteral("contacts");
    contacts.protocol = QStringLiteral("CardDav");
    state.collections.insert(contacts.url, contacts);
    return state;
}

void compareStates(const SyncState &actual, const SyncState &expected)
{
    QCOMPARE(actual.collections.keys(), expected.collections.keys());
    for (const CollectionState &e : expected.collections) {
        const CollectionState a = actual.collections.value(e.url);
        QCOMPARE(a.url, e.url);
        QCOMPARE(a.folder, e.folder);
        QCOMPARE(a.protocol, e.protocol);
        QCOMPARE(a.account, e.account);
        QCOMPARE(a.ctag, e.ctag);
        QCOMPARE(a.displayName, e.displayName);
        QCOMPARE(a.color, e.color);
        QCOMPARE(a.complete, e.complete);
        QCOMPARE(a.items.size(), e.items.size());
        for (auto it = e.items.cbegin(); it != e.items.cend(); ++it) {
            QVERIFY2(a.items.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(a.items.value(it.key()).file, it->file);
            QCOMPARE(a.items.value(it.key()).etag, it->etag);
        }
    }
}

QByteArray withCollection(const QJsonObject &collection)
{
    return QJsonDocument(QJsonObject{{"version", 1}, {"collections", QJsonObject{{"http://h/a/", collection}}}}).toJson();
}
} // namespace

class tst_SyncState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void roundTripThroughFile();
    void missingFileIsEmptyState();
    void outputIsStable();
    void outputIsTheKnownText();
    void packedCollectionsKeepTheirText_data();
    void packedCollectionsKeepTheirText();
    void rejectsDamagedFiles_data();
    void rejectsDamagedFiles();
    void failedLoadKeepsPreviousState();
    void saveReplacesWholeFile();
};

void tst_SyncState::roundTripThroughFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(SyncState::fileName());
    const SyncState state = sampleState();
    QString error;
    QVERIFY2(state.save(path, &error), qPrintable(error));
    SyncState loaded;
    QVERIFY2(loaded.load(path, &error), qPrintable(error));
    compareStates(loaded, state);
    QCOMPARE(loaded.folders(), (QSet<QString>{QStringLiteral("work"), QStringLiteral("contacts")}));
}

void tst_SyncState::missingFileIsEmptyState()
{
    QTemporaryDir dir;
    SyncState state = sampleState();
    QString error;
    QVERIFY(state.load(dir.filePath(QStringLiteral("absent.json")), &error));
    QVERIFY(state.collections.isEmpty());
    QVERIFY(error.isEmpty());
}

void tst_SyncState::outputIsStable()
{
    // The same content, inserted in another order, gives the same bytes.
    const SyncState a = sampleState();
    SyncState b;
    const QStringList keys = a.collections.keys();
    for (auto it = keys.crbegin(); it != keys.crend(); ++it) {
        CollectionState collection = a.collections.value(*it);
        QHash<QString, ItemState> reversed;
        const QStringList itemKeys = collection.items.keys();
        for (auto item = itemKeys.crbegin(); item != itemKeys.crend(); ++item) {
            reversed.insert(*item, collection.items.value(*item));
        }
        collection.items = reversed;
        b.collections.insert(*it, collection);
    }
    QCOMPARE(b.toJson(), a.toJson());
}

void tst_SyncState::outputIsTheKnownText()
{
    // The file format, byte for byte: sorted keys, one item per line, and
    // the escapes of RFC 8259 §7 in keys and values.
    const QByteArray expected = R"({
 "version": 1,
 "collections": {
  "http://127.0.0.1:8080/alice/contacts/": {
   "account": "",
   "color": "",
   "ctag": "",
   "displayName": "",
   "folder": "contacts",
   "protocol": "CardDav",
   "complete": false,
   "items": {}
  },
  "http://127.0.0.1:8080/alice/work/": {
   "account": "http://127.0.0.1:8080/alice/",
   "color": "#3366CC",
   "ctag": "\"ctag-7\"",
   "displayName": "Work ✓",
   "folder": "work",
   "protocol": "CalDav",
   "complete": true,
   "items": {
    "http://127.0.0.1:8080/alice/work/a\"b\\c\u0009d\u0001.ics": {"file": "a_b_c_d_.ics", "etag": "W/\"x\\y\u000ay\""},
    "http://127.0.0.1:8080/alice/work/review.ics": {"file": "review.ics", "etag": ""},
    "http://127.0.0.1:8080/alice/work/standup.ics": {"file": "standup.ics", "etag": "\"e1\""}
   }
  }
 }
})" "\n";
    QCOMPARE(sampleState().toJson(), expected);
}

void tst_SyncState::packedCollectionsKeepTheirText_data()
{
    QTest::addColumn<QStringList>("packed");
    QTest::addColumn<bool>("inFile");
    QTest::addColumn<int>("moreItems");

    const QString work = QStringLiteral("http://127.0.0.1:8080/alice/work/");
    const QString contacts = QStringLiteral("http://127.0.0.1:8080/alice/contacts/");
    for (const bool inFile : {false, true}) {
        const QByteArray where = inFile ? "-in-file" : "-in-memory";
        QTest::newRow("collection-with-items" + where) << QStringList{work} << inFile << 0;
        QTest::newRow("collection-without-items" + where) << QStringList{contacts} << inFile << 0;
        QTest::newRow("every-collection" + where) << QStringList{work, contacts} << inFile << 0;
        QTest::newRow("unknown-collection" + where) << QStringList{QStringLiteral("http://127.0.0.1:8080/alice/none/")} << inFile << 0;
        // Text larger than what is read back at once.
        QTest::newRow("large-collection" + where) << QStringList{work} << inFile << 2000;
    }
}

void tst_SyncState::packedCollectionsKeepTheirText()
{
    QFETCH(QStringList, packed);
    QFETCH(bool, inFile);
    QFETCH(int, moreItems);

    QTemporaryDir dir;
    SyncState original = sampleState();
    CollectionState &work = original.collections[QStringLiteral("http://127.0.0.1:8080/alice/work/")];
    for (int i = 0; i < moreItems; ++i) {
        const QString name = QStringLiteral("item-%1.ics").arg(i);
        work.items.insert(work.url + name, ItemState{name, QStringLiteral("\"etag-%1\"").arg(i)});
    }
    SyncState state = original;
    if (inFile) {
        QVERIFY(state.packInto(dir.path()));
    }
    for (const QString &url : packed) {
        state.pack(url);
        state.pack(url); // a second time changes nothing
        if (state.collections.contains(url)) {
            QVERIFY(state.collections.value(url).packed);
            QVERIFY(state.collections.value(url).items.isEmpty());
            QCOMPARE(state.collections.value(url).packedOffset >= 0, inFile);
        }
    }
    QCOMPARE(state.toJson(), original.toJson());
    // The pack file has no name: nothing is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    const QString path = dir.filePath(SyncState::fileName());
    QString error;
    QVERIFY2(state.save(path, &error), qPrintable(error));
    SyncState loaded;
    QVERIFY2(loaded.load(path, &error), qPrintable(error));
    compareStates(loaded, original);

    for (const QString &url : packed) {
        state.unpack(url);
        QVERIFY(!state.collections.value(url).packed);
    }
    compareStates(state, original);
}

void tst_SyncState::rejectsDamagedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    const QJsonObject goodItem{{"file", "x.ics"}, {"etag", "\"1\""}};
    QTest::newRow("not-json") << QByteArray("{ \"version\": 1, ") << "not a JSON object";
    QTest::newRow("array") << QByteArray("[1, 2]") << "not a JSON object";
    QTest::newRow("future-version") << QByteArray(R"({"version": 2, "collections": {}})") << "unknown format version 2";
    QTest::newRow("folder-dot-dot") << withCollection({{"folder", ".."}}) << "unsafe or repeated folder name";
    QTest::newRow("folder-absolute") << withCollection({{"folder", "/etc"}}) << "unsafe or repeated folder name";
    QTest::newRow("folder-nested") << withCollection({{"folder", "a/b"}}) << "unsafe or repeated folder name";
    QTest::newRow("folder-hidden") << withCollection({{"folder", ".velmor-staging"}}) << "unsafe or repeated folder name";
    QTest::newRow("folder-empty") << withCollection({{"folder", ""}}) << "unsafe or repeated folder name";
    QTest::newRow("file-escapes") << withCollection({{"folder", "a"}, {"items", QJsonObject{{"http://h/a/x", QJsonObject{{"file", "../../x.ics"}}}}}})
                                  << "unsafe or repeated file name";
    QTest::newRow("file-repeated") << withCollection({{"folder", "a"}, {"items", QJsonObject{{"http://h/a/x", goodItem}, {"http://h/a/y", goodItem}}}})
                                   << "unsafe or repeated file name";
}

void tst_SyncState::rejectsDamagedFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(SyncState::fileName());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    SyncState state;
    QString error;
    QVERIFY(!state.load(path, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

void tst_SyncState::failedLoadKeepsPreviousState()
{
    SyncState state = sampleState();
    QString error;
    QVERIFY(!state.fromJson(withCollection({{"folder", ".."}}), &error));
    compareStates(state, sampleState());
}

void tst_SyncState::saveReplacesWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(SyncState::fileName());
    QString error;
    QVERIFY(sampleState().save(path, &error));
    SyncState smaller;
    QVERIFY(smaller.save(path, &error));
    SyncState loaded = sampleState();
    QVERIFY(loaded.load(path, &error));
    QVERIFY(loaded.collections.isEmpty());
    // Nothing but the state file is left behind in the folder.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{SyncState::fileName()});
}

QTEST_GUILESS_MAIN(tst_SyncState)
#include "tst_syncstate.moc"
