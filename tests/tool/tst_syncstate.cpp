/*
 * Checks that a SyncState survives being written, read and packed without changing a byte of its
 * JSON. A collection holds its items either unpacked in a hash or packed as JSON text, in memory
 * or in a pack file, and toJson() must give the same text from each form. sampleState() supplies
 * content shared by the tests, and compareStates() unpacks the state under test before comparing
 * it. Other tests give damaged or edited documents to load() and fromJson(), which must refuse
 * them with a reason and keep the old state, or read them as a JSON tree would.
 */
#include "syncstate.h"

#include "jsonstring.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace VelmorTool;

namespace
{
// One collection with its texts and items filled in and one left mostly at its defaults.
// outputIsTheKnownText() spells out the resulting JSON, and the rows of
// editedFilesReadAsBefore_data() search for pieces of it, so a change here must be carried into
// both.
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

/** Every collection of @p state with its items unpacked. */
SyncState unpacked(SyncState state)
{
    const QStringList urls = state.collections.keys();
    for (const QString &url : urls) {
        state.unpack(url);
    }
    return state;
}

// expected has to be unpacked already, because only the first argument goes through unpacked(). A
// failing QCOMPARE leaves just this helper: the test is marked as failed, but the calling method
// runs on.
void compareStates(const SyncState &packed, const SyncState &expected)
{
    const SyncState actual = unpacked(packed);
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
            // value() returns a default ItemState for a missing key, so presence is checked on its
            // own before the fields are.
            QVERIFY2(a.items.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(a.items.value(it.key()).file, it->file);
            QCOMPARE(a.items.value(it.key()).etag, it->etag);
        }
    }
}

/** sampleState() with @p moreItems items more, and keys and names from all over Unicode where @p unusual. */
SyncState largerState(int moreItems, bool unusual)
{
    SyncState state = sampleState();
    // The URL must be the one sampleState() uses: operator[] would otherwise insert an empty
    // collection silently, and the extra items would land there.
    CollectionState &work = state.collections[QStringLiteral("http://127.0.0.1:8080/alice/work/")];
    for (int i = 0; i < moreItems; ++i) {
        const QString name = QStringLiteral("item-%1.ics").arg(i);
        work.items.insert(work.url + name, ItemState{name, QStringLiteral("\"etag-%1\"").arg(i)});
    }
    if (unusual) {
        // U+1F600 sorts before U+E000 in UTF-16, after it in UTF-8.
        const QString names[] = {QStringLiteral("\U0001F600.ics"), QStringLiteral("\uE000.ics"), QStringLiteral("\u00E4.ics"), QStringLiteral("\u05D0\u05D1.ics")};
        int n = 0;
        for (const QString &name : names) {
            // The file is named after the key only if the first UTF-16 unit is a letter. U+1F600
            // begins with a surrogate and U+E000 is a private-use character, so they get
            // other-1.ics and other-2.ics; the Latin and Hebrew letters keep their names.
            const QString file = name.at(0).isLetter() ? name : QStringLiteral("other-%1.ics").arg(++n);
            work.items.insert(work.url + name, ItemState{file, QStringLiteral("\"%1\"").arg(name)});
        }
    }
    return state;
}

// Wraps one collection in a minimal document under a fixed URL. The layout is that of
// QJsonDocument, not that of SyncState::toJson().
QByteArray withCollection(const QJsonObject &collection)
{
    return QJsonDocument(QJsonObject{{"version", 1}, {"collections", QJsonObject{{"http://h/a/", collection}}}}).toJson();
}
/** @p text as a JSON string, written the general way (one byte of UTF-8 at a time). */
QByteArray generalJson(const QString &text)
{
    // writeGeneral() is given no length, so the buffer must have room for the longest result,
    // which is what maxSize() is asked for. The pointer returned marks the end of the text, and
    // its distance from the start is the final size.
    QByteArray buffer(int(JsonString::maxSize(text)), '\0');
    buffer.resize(int(JsonString::writeGeneral(buffer.data(), text) - buffer.constData()));
    return buffer;
}

/**
 * The "items" member of a collection holding @p items, as the state file
 * has it: sorted by QString's order (a QMap's), every text through the
 * general JSON path.
 */
QByteArray generalItemsMember(const QHash<QString, ItemState> &items)
{
    QMap<QString, ItemState> sorted;
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        sorted.insert(it.key(), it.value());
    }
    QByteArrayList lines;
    for (auto it = sorted.cbegin(); it != sorted.cend(); ++it) {
        lines.append("    " + generalJson(it.key()) + ": {\"file\": " + generalJson(it->file) + ", \"etag\": " + generalJson(it->etag) + "}");
    }
    // No items give {} on one line. Otherwise each item has its own line, and the closing brace is
    // indented by three spaces, one less than the items.
    return "\"items\": {" + (lines.isEmpty() ? QByteArray("}") : "\n" + lines.join(",\n") + "\n   }");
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
    void itemsAsTheGeneralPathWritesThem_data();
    void itemsAsTheGeneralPathWritesThem();
    void packedCollectionsKeepTheirText_data();
    void packedCollectionsKeepTheirText();
    void unreadablePackFileIsReported();
    void rejectsDamagedFiles_data();
    void rejectsDamagedFiles();
    void failedLoadKeepsPreviousState();
    void loadedStateIsWrittenBackAsItWas_data();
    void loadedStateIsWrittenBackAsItWas();
    void editedFilesReadAsBefore_data();
    void editedFilesReadAsBefore();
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

// load() succeeds for an absent file, sets no error and drops the content the state had before;
// the state is filled first so that this shows.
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
        // toJson() must sort the items itself, since the order in which a QHash yields its entries
        // is undefined and can depend on how they went in.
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

// Each row is only a list of item keys, chosen to strain their sorting and escaping: shared
// beginnings of different lengths, a key that is the beginning of others, and characters outside
// ASCII. The test makes the file names and ETags itself.
void tst_SyncState::itemsAsTheGeneralPathWritesThem_data()
{
    QTest::addColumn<QStringList>("keys");
    const QString base = QStringLiteral("http://127.0.0.1:8080/alice/work/");
    QStringList urls;
    for (int i = 0; i < 300; ++i) {
        urls.append(base + QStringLiteral("event-%1.ics").arg(i, 4, 10, QLatin1Char('0')));
    }
    urls << base + QStringLiteral("100%25 sure.ics") << base + QStringLiteral("alice%40example.org.ics") << base + QStringLiteral("c%2B%2B review.ics");
    const QString longStart = base + QString(290, QLatin1Char('x'));
    QStringList random;
    const QStringList pieces{"a", "b", "Z", "0", "-", ".ics", "/", "%20", " ", "\"", "\\", "\t", QStringLiteral("\u00e9"), QStringLiteral("\uE000"),
                             QStringLiteral("\U0001F600"), QStringLiteral("\uFFFD"), "event-", "http://h/"};
    // A fixed seed gives the same keys in every run, so a failure can be repeated.
    QRandomGenerator generator(20240611);
    for (int i = 0; i < 2000; ++i) {
        QString key = i % 3 == 0 ? QString() : base;
        const int count = generator.bounded(1, 10);
        for (int n = 0; n < count; ++n) {
            key += pieces.at(generator.bounded(pieces.size()));
        }
        random.append(key);
    }
    const QList<std::pair<const char *, QStringList>> rows{
        {"item-urls", urls},
        {"one-item", {base + QStringLiteral("standup.ics")}},
        {"no-common-start", {QStringLiteral("b"), QStringLiteral("a"), base + QStringLiteral("x.ics"), QString(), QStringLiteral("\u00e9"), QStringLiteral("ab")}},
        {"one-key-starts-every-other", {base, base + QStringLiteral("a"), base + QStringLiteral("a.ics"), base + QStringLiteral("a.ics.bak"), base + QStringLiteral("b")}},
        {"differ-within-the-first-four-units", {base + QStringLiteral("abcd"), base + QStringLiteral("abdc"), base + QStringLiteral("bacd"), base + QStringLiteral("abc")}},
        {"differ-after-a-long-start", {longStart + QStringLiteral("2.ics"), longStart + QStringLiteral("10.ics"), longStart + QStringLiteral("1.ics"), longStart}},
        // QString's order is by UTF-16 unit: U+1F600 (a surrogate pair) before U+E000, unlike UTF-8.
        {"order-by-utf-16-unit", {base + QStringLiteral("\uE000"), base + QStringLiteral("\U0001F600"), base + QStringLiteral("\uFFFF"), base + QStringLiteral("\u00e9"), base + QStringLiteral("Z"), base + QStringLiteral("a")}},
        {"escapes-in-keys", {base + QStringLiteral("a\"b"), base + QStringLiteral("a\\b"), base + QStringLiteral("a\u0001b"), base + QStringLiteral("\"\"\""), base + QStringLiteral("a\nb\tc\u001f")}},
        {"random-keys", random},
    };
    for (const auto &row : rows) {
        QTest::newRow(row.first) << row.second;
    }
}

void tst_SyncState::itemsAsTheGeneralPathWritesThem()
{
    // Keys, names and ETags of every kind, written as the general path
    // writes them, in the order a QMap has them: unpacked, packed into
    // memory and packed into a file.
    QFETCH(QStringList, keys);
    // Names and ETags have five patterns each, and item i takes pattern i % 5 of both lists. Item
    // 7 gets pattern 2: réunion-7.ics and an ETag with a backslash and a newline. The last ETag
    // pattern ends in a NUL character, which QStringLiteral keeps because it takes the length from
    // the literal.
    const QStringList files{"f-%1.ics", "a\"b\\c-%1", QStringLiteral("r\u00e9union-%1.ics"), QString(), QStringLiteral("%1\u0007\U0001F600")};
    const QStringList etags{"\"%1\"", QString(), "W/\"x\\y\ny%1\"", QString(64, QLatin1Char('e')) + "%1", QStringLiteral("\u00e9%1\u0000")};
    SyncState state;
    CollectionState collection;
    collection.url = QStringLiteral("http://127.0.0.1:8080/alice/work/");
    collection.folder = QStringLiteral("work");
    // An empty pattern is returned as it is, since arg() prints a warning when there is no place
    // marker to fill.
    const auto numbered = [](const QStringList &patterns, int i) {
        const QString &pattern = patterns.at(i % patterns.size());
        return pattern.isEmpty() ? QString() : pattern.arg(i);
    };
    for (int i = 0; i < keys.size(); ++i) {
        // Random keys can repeat. The later item then replaces the earlier one, and the expected
        // text is built from the same hash, so both sides still agree.
        collection.items.insert(keys.at(i), ItemState{numbered(files, i), numbered(etags, i)});
    }
    state.collections.insert(collection.url, collection);
    // items is the last member and this is the sole collection, so the text must end with the
    // items and the braces of collection, collections and document. The members before them are
    // left to outputIsTheKnownText().
    const QByteArray expectedEnd = generalItemsMember(collection.items) + "\n  }\n }\n}\n";

    const QByteArray unpackedText = state.toJson();
    QVERIFY2(unpackedText.endsWith(expectedEnd), unpackedText.right(300).constData());
    SyncState inMemory = state;
    inMemory.pack(collection.url);
    QCOMPARE(inMemory.toJson(), unpackedText);
    QTemporaryDir dir;
    SyncState inFile = state;
    // packInto() has to come before pack(), which then puts the text in a file in that folder
    // instead of in memory. packedOffset is zero or more for text in the file and negative for
    // text in memory.
    QVERIFY(inFile.packInto(dir.path()));
    inFile.pack(collection.url);
    QVERIFY(inFile.collections.value(collection.url).packedOffset >= 0);
    QCOMPARE(inFile.toJson(), unpackedText);
}

// Each case runs with the packed text in memory and in a file. The unknown collection checks that
// pack() and unpack() pass over a URL the state does not have and add no entry for it.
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

    // Saved while the collections are still packed, so save() has to write the packed text,
    // whether it lies in memory or in the pack file.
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

// Packs one collection into a file, makes that file unreadable and then checks three calls that
// need it: unpack(), toJson() and save(). The good state file saved at the start has to outlast
// the failed save.
void tst_SyncState::unreadablePackFileIsReported()
{
    QTemporaryDir dir;
    const SyncState original = sampleState();
    const QString work = QStringLiteral("http://127.0.0.1:8080/alice/work/");
    const QString path = dir.filePath(SyncState::fileName());
    QString error;
    QVERIFY2(original.save(path, &error), qPrintable(error));
    const QByteArray saved = original.toJson();

    SyncState state = original;
    QVERIFY(state.packInto(dir.path()));
    state.pack(work);
    QVERIFY(state.collections.value(work).packedOffset >= 0);

    // The pack file is the one unnamed file of the folder that this process
    // has open: put a descriptor that cannot be read from in its place.
    int packFd = -1;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // On Linux each entry here is a link from a descriptor number to its open file. For a file
    // without a name the link text ends in (deleted) and leads nowhere, and QDir::System is needed
    // to have such broken links listed.
    for (const QString &name : fds.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        if (target.startsWith(dir.path() + QLatin1Char('/')) && target.endsWith(QLatin1String(" (deleted)"))) {
            packFd = name.toInt();
        }
    }
    QVERIFY(packFd >= 0);
    // Reading through a descriptor opened with O_WRONLY fails. dup2() puts it under the number the
    // state already uses, so the state's next read fails although the number it holds has not
    // changed.
    const int writeOnly = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    QVERIFY(writeOnly >= 0);
    QVERIFY(::dup2(writeOnly, packFd) == packFd);
    ::close(writeOnly);

    // The collection stays packed, with what it had, rather than come back empty.
    QVERIFY(!state.unpack(work));
    QVERIFY(state.collections.value(work).packed);
    QCOMPARE(state.collections.value(work).packedCount, original.collections.value(work).items.size());
    bool ok = true;
    // The flag starts as true, so it is toJson() that must clear it.
    state.toJson(&ok);
    QVERIFY(!ok);
    // A state without the collection's items is never written over the old one.
    QVERIFY(!state.save(path, &error));
    QVERIFY2(error.contains(QLatin1String("could not be read back")), qPrintable(error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The bytes of the first save() are still there, so a failed one does not cost the last good
    // state.
    QCOMPARE(file.readAll(), saved);
}

// reason is a part of the message and not all of it, since load() also names the path. A folder
// must be one plain path element: not empty, not hidden, without a slash and not the parent.
void tst_SyncState::rejectsDamagedFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    // Used under two URLs in the last row: two items of a collection may not share a file, or
    // writing one would overwrite the other.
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

// The state holds good content before the refused document arrives and has to match sampleState()
// entirely afterwards: neither emptied nor half replaced.
void tst_SyncState::failedLoadKeepsPreviousState()
{
    SyncState state = sampleState();
    QString error;
    QVERIFY(!state.fromJson(withCollection({{"folder", ".."}}), &error));
    compareStates(state, sampleState());
}

void tst_SyncState::loadedStateIsWrittenBackAsItWas_data()
{
    QTest::addColumn<int>("moreItems");
    QTest::addColumn<bool>("unusual");
    QTest::addColumn<bool>("empty");
    QTest::newRow("sample") << 0 << false << false;
    QTest::newRow("large-collection") << 3000 << false << false;
    QTest::newRow("unusual-characters") << 0 << true << false;
    QTest::newRow("no-collections") << 0 << false << true;
}

// Takes one text through three routes: read as toJson() wrote it, where the collections stay
// packed; read in another layout, where they come back unpacked; and unpacked, then packed into a
// file. Each must produce the same bytes again.
void tst_SyncState::loadedStateIsWrittenBackAsItWas()
{
    QFETCH(int, moreItems);
    QFETCH(bool, unusual);
    QFETCH(bool, empty);
    const SyncState original = empty ? SyncState() : largerState(moreItems, unusual);
    const QByteArray written = original.toJson();

    SyncState loaded;
    QString error;
    QVERIFY2(loaded.fromJson(written, &error), qPrintable(error));
    QCOMPARE(loaded.collections.keys(), original.collections.keys());
    for (const CollectionState &collection : qAsConst(loaded.collections)) {
        // Held as the text read, until needed.
        QVERIFY(collection.packed);
        QVERIFY(collection.items.isEmpty());
        QCOMPARE(collection.itemCount(), original.collections.value(collection.url).items.size());
    }
    QCOMPARE(loaded.toJson(), written);
    compareStates(loaded, original);

    // The same document in another layout is read as a whole, to the same state.
    SyncState parsed;
    QVERIFY2(parsed.fromJson(QJsonDocument::fromJson(written).toJson(QJsonDocument::Indented), &error), qPrintable(error));
    for (const CollectionState &collection : qAsConst(parsed.collections)) {
        QVERIFY(!collection.packed);
    }
    compareStates(parsed, original);
    QCOMPARE(parsed.toJson(), written);

    // Unpacked and packed again, into a pack file as a sync does: the same text.
    QTemporaryDir dir;
    SyncState again = unpacked(loaded);
    QVERIFY(again.packInto(dir.path()));
    for (const QString &url : again.collections.keys()) {
        again.pack(url);
    }
    QCOMPARE(again.toJson(), written);
}

void tst_SyncState::editedFilesReadAsBefore_data()
{
    // Changes to a file as toText() writes it; an empty reason: it loads.
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QString>("reason");
    // The line toJson() writes for this item, without its indent. It has to match exactly, or each
    // row that starts from it stops at the search in the test.
    const QByteArray standup = R"("http://127.0.0.1:8080/alice/work/standup.ics": {"file": "standup.ics", "etag": "\"e1\""})";
    // Returns the item's line with each occurrence of from replaced, so the quotes in the patterns
    // matter: "standup.ics" with a quote on both sides occurs only as the file, since the key has
    // a slash before the name.
    const auto edited = [&standup](const QByteArray &from, const QByteArray &to) {
        return QByteArray(standup).replace(from, to);
    };
    const QString notJson = QStringLiteral("not a JSON object");
    const QString unsafeFile = QStringLiteral("unsafe or repeated file name");
    QTest::newRow("unterminated-string") << standup << edited("standup.ics\",", "standup.ics,") << notJson;
    QTest::newRow("truncated") << QByteArray("\n }\n}\n") << QByteArray("\n }\n") << notJson;
    QTest::newRow("bad-unicode-escape") << QByteArray("\\u0009") << QByteArray("\\u00g9") << notJson;
    QTest::newRow("wrong-nesting") << standup << edited("\"}", "\"]") << notJson;
    QTest::newRow("missing-brace") << standup << edited("\"}", "\"") << notJson;
    QTest::newRow("text-after-the-end") << QByteArray("\n }\n}\n") << QByteArray("\n }\n}\nx") << notJson;
    // The last byte of the three-byte check mark is cut off. For rows with an empty reason, like
    // this one, the test asks QJsonDocument whether the text is JSON at all.
    QTest::newRow("invalid-utf-8") << QByteArray("Work \xe2\x9c\x93") << QByteArray("Work \xe2\x9c") << QString();
    QTest::newRow("overlong-utf-8") << QByteArray("Work \xe2\x9c\x93") << QByteArray("Work \xc0\xaf") << QString();
    QTest::newRow("non-string-file") << standup << edited("\"standup.ics\",", "7,") << unsafeFile;
    QTest::newRow("item-not-an-object") << standup << edited("{\"file\": \"standup.ics\", \"etag\": \"\\\"e1\\\"\"}", "\"standup.ics\"") << unsafeFile;
    QTest::newRow("file-parent") << standup << edited("\"standup.ics\"", "\"../standup.ics\"") << unsafeFile;
    QTest::newRow("file-nested") << standup << edited("\"standup.ics\"", "\"a/b.ics\"") << unsafeFile;
    QTest::newRow("file-hidden") << standup << edited("\"standup.ics\"", "\".velmor-state.json\"") << unsafeFile;
    QTest::newRow("file-repeated") << standup << edited("\"standup.ics\"", "\"review.ics\"") << unsafeFile;
    // Items are sorted by URL and not by file, so a file name smaller than the one before it is
    // valid. The check for repeated names must not rest on their order.
    QTest::newRow("files-out-of-order") << standup << edited("\"standup.ics\"", "\"0-standup.ics\"") << QString();
    QTest::newRow("folder-parent") << QByteArray("\"folder\": \"work\"") << QByteArray("\"folder\": \"..\"") << QStringLiteral("unsafe or repeated folder name");
    QTest::newRow("folder-repeated") << QByteArray("\"folder\": \"contacts\"") << QByteArray("\"folder\": \"work\"")
                                     << QStringLiteral("unsafe or repeated folder name");
    QTest::newRow("future-version") << QByteArray("\"version\": 1") << QByteArray("\"version\": 2") << QStringLiteral("unknown format version 2");
    // Valid JSON that this code does not write: read as a JSON tree reads it.
    QTest::newRow("non-string-etag") << standup << edited("\"\\\"e1\\\"\"", "7") << QString();
    QTest::newRow("other-escapes") << QByteArray("\\u0009") << QByteArray("\\t\\/\\u00E9") << QString();
    // Taken by the JSON parser the tree is built with, so taken as before.
    QTest::newRow("unknown-escape") << standup << edited("\\\"e1", "\\qe1") << QString();
    QTest::newRow("raw-control-character") << QByteArray("\\u0009") << QByteArray("\t") << QString();
    QTest::newRow("upper-case-escape") << QByteArray("\\u0009") << QByteArray("\\u000A") << QString();
    QTest::newRow("other-white-space") << QByteArray("\"items\": {}") << QByteArray("\"items\" : { }") << QString();
    // The item now follows review.ics in the text although its key sorts before it. Loading must
    // accept this, and toJson() must put it in order.
    QTest::newRow("keys-unsorted") << standup << edited("work/standup.ics", "work/a-first.ics") << QString();
    QTest::newRow("collection-keys-unsorted") << QByteArray("alice/contacts/\"") << QByteArray("alice/zz/\"") << QString();
    QTest::newRow("complete-not-a-bool") << QByteArray("\"complete\": true") << QByteArray("\"complete\": 1") << QString();
    // Matches the review.ics item, the only one with an empty ETag.
    QTest::newRow("unknown-member") << QByteArray("\"etag\": \"\"}") << QByteArray("\"etag\": \"\", \"size\": 3}") << QString();
}

// Applies one edit and holds fromJson() against Qt's own parser: what QJsonDocument rejects must
// be rejected, and what it accepts must give the same state as the parsed tree, unless the row
// names a reason for refusal.
void tst_SyncState::editedFilesReadAsBefore()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QString, reason);
    QByteArray text = sampleState().toJson();
    const int at = text.indexOf(from);
    // Stops the row if the sample no longer contains the text to edit; otherwise it would judge an
    // unedited document.
    QVERIFY2(at >= 0, from.constData());
    text.replace(at, from.size(), to);

    SyncState state = sampleState();
    QString error;
    const bool loaded = state.fromJson(text, &error);
    const QJsonDocument document = QJsonDocument::fromJson(text);
    // An empty reason means loading only where QJsonDocument also reads the text. Where it does
    // not, the refusal must be the one for invalid JSON.
    if (!reason.isEmpty() || document.isNull()) {
        QVERIFY(!loaded);
        QVERIFY2(error.contains(reason.isEmpty() ? QStringLiteral("not a JSON object") : reason), qPrintable(error));
        compareStates(state, sampleState());
        return;
    }
    QVERIFY2(loaded, qPrintable(error));
    // What a JSON tree of the same document gives.
    SyncState tree;
    // Printing the tree anew gives the layout of QJsonDocument instead of the state's own, so the
    // two documents differ in form and must still end in the same state.
    QVERIFY2(tree.fromJson(document.toJson(QJsonDocument::Indented), &error), qPrintable(error));
    compareStates(state, unpacked(tree));
    QCOMPARE(state.toJson(), tree.toJson());
}

// The second state has no collections and so a shorter text; bytes left over from the first would
// spoil the JSON. loaded starts filled, so its being empty afterwards comes from the file.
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
