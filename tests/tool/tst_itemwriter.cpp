/*
 * Runs ItemWriter against real temporary folders and compares its answers with what is on disk.
 * The tests queue files with write(), giving each a callback from recorder() that appends to a
 * shared list of outcomes. The answers then arrive either through the event loop, which
 * QTRY_COMPARE keeps running, or directly through drain(). The position in the list is the order
 * of the answers, so the tests index into it to tell which write succeeded or failed.
 */
#include "itemwriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace VelmorTool;

class tst_ItemWriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writesInOrderAndAnswersLater();
    void failureIsHandedBack();
    void drainHandsBackEverythingAtOnce();
    void waitsForRoomBeyondTheLimit();

private:
    // One answer as the callback got it. The name is the one given to recorder() when the file was
    // queued, so it can be compared with entry.name, which the writer reports itself.
    struct Outcome {
        QString name;
        bool ok = false;
        AtomicFile::Folder::Entry entry;
        QString error;
    };
    // The callback keeps the bare pointer, so the vector must live as long as answers can come.
    // The tests declare their outcomes before the writer, which means the writer is destroyed
    // first.
    static ItemWriter::Done recorder(QVector<Outcome> *outcomes, const QString &name);
    /** Queues @p count files named after @p pattern with the number, their data from @p data. */
    static void queue(ItemWriter *writer, const std::shared_ptr<const AtomicFile::Folder> &folder, int count, const QString &pattern,
                      const std::function<QByteArray(int)> &data, QVector<Outcome> *outcomes);
    static QByteArray readFile(const QString &path);
};

ItemWriter::Done tst_ItemWriter::recorder(QVector<Outcome> *outcomes, const QString &name)
{
    return [outcomes, name](bool ok, const AtomicFile::Folder::Entry &entry, const QString &error) {
        outcomes->append(Outcome{name, ok, entry, error});
    };
}

void tst_ItemWriter::queue(ItemWriter *writer, const std::shared_ptr<const AtomicFile::Folder> &folder, int count, const QString &pattern,
                           const std::function<QByteArray(int)> &data, QVector<Outcome> *outcomes)
{
    for (int i = 0; i < count; ++i) {
        const QString name = pattern.arg(i);
        writer->write(folder, name, data(i), recorder(outcomes, name));
    }
}

QByteArray tst_ItemWriter::readFile(const QString &path)
{
    QFile file(path);
    // A file that can't be opened gives a text no test writes, so that it isn't mistaken for an
    // empty file and shows up clearly in a failed comparison.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

void tst_ItemWriter::writesInOrderAndAnswersLater()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto folder = std::make_shared<const AtomicFile::Folder>(dir.path());
    QVector<Outcome> outcomes;
    ItemWriter writer(1024 * 1024);
    constexpr int Count = 200;
    queue(&writer, folder, Count, QStringLiteral("item-%1.ics"), [](int i) {
        return QByteArray("BEGIN:VCALENDAR ") + QByteArray::number(i);
    }, &outcomes);
    // Never from inside write(): the caller is done with its own bookkeeping first.
    QVERIFY(outcomes.isEmpty());
    // Runs the event loop until all 200 answers are in, or fails when the macro's timeout is over.
    QTRY_COMPARE(outcomes.size(), Count);
    QCOMPARE(writer.pending(), 0);
    for (int i = 0; i < Count; ++i) {
        const Outcome &outcome = outcomes.at(i);
        // The files were queued by rising number, so the outcome at place i must carry number i;
        // an answer out of turn fails here.
        QCOMPARE(outcome.name, QStringLiteral("item-%1.ics").arg(i));
        QVERIFY2(outcome.ok, qPrintable(outcome.error));
        const QString path = dir.filePath(outcome.name);
        QCOMPARE(readFile(path), QByteArray("BEGIN:VCALENDAR ") + QByteArray::number(i));
        struct stat status;
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &status), 0);
        QCOMPARE(outcome.entry.name, outcome.name);
        QCOMPARE(outcome.entry.size, qint64(status.st_size));
        // The entry holds the time in nanoseconds: 2 s and 5 ns give 2000000005. The seconds are
        // widened to 64 bits before they are multiplied, as the product doesn't fit into 32.
        QCOMPARE(outcome.entry.mtime, qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec);
    }
}

void tst_ItemWriter::failureIsHandedBack()
{
    // A symbolic link of the name is not written through; the writes after
    // it go on.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString outside = dir.filePath(QStringLiteral("outside.ics"));
    // The link points to a file that doesn't exist yet. If it were followed, the write would
    // create that file, which the check on the outside path would notice.
    QVERIFY(QFile::link(outside, dir.filePath(QStringLiteral("link.ics"))));
    auto folder = std::make_shared<const AtomicFile::Folder>(dir.path());
    QVector<Outcome> outcomes;
    ItemWriter writer(1024);
    writer.write(folder, QStringLiteral("link.ics"), "through the link", recorder(&outcomes, QStringLiteral("link.ics")));
    writer.write(folder, QStringLiteral("after.ics"), "after", recorder(&outcomes, QStringLiteral("after.ics")));
    QTRY_COMPARE(outcomes.size(), 2);
    QVERIFY(!outcomes.at(0).ok);
    // The message has to name the file concerned, since the writes of several files are answered
    // by way of one queue.
    QVERIFY(outcomes.at(0).error.contains(QStringLiteral("link.ics")));
    QVERIFY(!QFile::exists(outside));
    QVERIFY(outcomes.at(1).ok);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("after.ics"))), QByteArray("after"));
}

void tst_ItemWriter::drainHandsBackEverythingAtOnce()
{
    // What an interrupted sync does before it saves the state: every file
    // queued is written and reported before drain() returns, without the
    // event loop.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto folder = std::make_shared<const AtomicFile::Folder>(dir.path());
    QVector<Outcome> outcomes;
    ItemWriter writer(64 * 1024);
    constexpr int Count = 300;
    // 300 files of 100 bytes are 30000 bytes, below the limit of 65536, so the limit gives write()
    // no reason to wait and the rest is left to drain().
    queue(&writer, folder, Count, QStringLiteral("item-%1.vcf"), [](int) {
        return QByteArray(100, 'x');
    }, &outcomes);
    writer.drain();
    QCOMPARE(outcomes.size(), Count);
    QCOMPARE(writer.pending(), 0);
    // Counted on disk as well, so that an answer without a file, or an additional visible file
    // left in the folder, is noticed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), Count);
    // The event loop finds nothing more to hand back.
    QCoreApplication::processEvents();
    QCOMPARE(outcomes.size(), Count);
}

void tst_ItemWriter::waitsForRoomBeyondTheLimit()
{
    // write() returns only once what waits fits under the limit (or
    // nothing else waits): the data held stays bounded however many items come.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto folder = std::make_shared<const AtomicFile::Folder>(dir.path());
    QVector<Outcome> outcomes;
    constexpr qint64 Limit = 4000;
    ItemWriter writer(Limit);
    qint64 most = 0;
    for (int i = 0; i < 400; ++i) {
        const QString name = QStringLiteral("item-%1.ics").arg(i);
        writer.write(folder, name, QByteArray(1000, 'y'), recorder(&outcomes, name));
        // Sampled right after write() returns, when the new item is already queued. The loop
        // offers 400000 bytes in all against a limit of 4000, which is room for four items of 1000
        // bytes.
        most = std::max(most, writer.queuedBytes());
    }
    QVERIFY2(most <= Limit, qPrintable(QString::number(most)));
    // One item larger than the limit still goes, alone.
    writer.write(folder, QStringLiteral("large.ics"), QByteArray(3 * Limit, 'z'), recorder(&outcomes, QStringLiteral("large.ics")));
    writer.drain();
    QCOMPARE(outcomes.size(), 401);
    // The large item was queued last, so its answer is the last one; its 12000 bytes are three
    // times the limit.
    QVERIFY(outcomes.constLast().ok);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("large.ics"))).size(), int(3 * Limit));
}

QTEST_GUILESS_MAIN(tst_ItemWriter)
#include "tst_itemwriter.moc"
