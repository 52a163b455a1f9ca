/*
 * Checks DavItem as a value type and fixes its QDataStream format. Copies, assignments and moves
 * are compared with new items from sampleItem(), so the expected value is built independently of
 * the one under test. The stream tests work at two levels: round trips show that reading undoes
 * writing, while the byte tests spell out the format, which a matching change to writer and reader
 * would otherwise alter unnoticed. The format is the protocol number as text, then URL, content
 * type, data and ETag.
 */
#include "davitem.h"

#include "datastreamhelpers.h"

#include <QDataStream>
#include <QTest>

using namespace Velmor;

class tst_DavItem : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void construction();
    void copyDetachesOnWrite_data();
    void copyDetachesOnWrite();
    void moveTakesOver();
    void roundTrip_data();
    void roundTrip();
    void defaultStreamBytes();
    void streamBytes();
    void nonNumericProtocolText();
    void readReplacesWholeValue();
};

namespace
{
DavItem sampleItem()
{
    return DavItem(DavUrl(QUrl(QStringLiteral("https://u:p@dav.example.com/cal/a.ics")), CalDav),
                   QStringLiteral("text/calendar; charset=utf-8"),
                   QByteArray("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"),
                   QStringLiteral("\"etag-1\""));
}

// As QCOMPARE returns only from the function it stands in, a mismatch skips the later fields here
// but does not stop the calling test.
void compareFields(const DavItem &actual, const DavItem &expected)
{
    QCOMPARE(actual.url().url(), expected.url().url());
    QCOMPARE(actual.url().protocol(), expected.url().protocol());
    QCOMPARE(actual.contentType(), expected.contentType());
    QCOMPARE(actual.data(), expected.data());
    QCOMPARE(actual.etag(), expected.etag());
}
} // namespace

void tst_DavItem::defaults()
{
    const DavItem item;
    QCOMPARE(item.url().protocol(), CalDav);
    QVERIFY(item.url().url().isEmpty());
    QVERIFY(item.contentType().isEmpty());
    QVERIFY(item.data().isEmpty());
    QVERIFY(item.etag().isEmpty());
}

void tst_DavItem::construction()
{
    // Literal values are needed here: content type and ETag are both strings, and comparing one
    // sampleItem() with another would not show that the constructor had swapped them.
    const DavItem item = sampleItem();
    QCOMPARE(item.url().url(), QUrl(QStringLiteral("https://u:p@dav.example.com/cal/a.ics")));
    QCOMPARE(item.contentType(), QStringLiteral("text/calendar; charset=utf-8"));
    QCOMPARE(item.data(), QByteArray("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n"));
    QCOMPARE(item.etag(), QStringLiteral("\"etag-1\""));
}

// Each number selects a case in copyDetachesOnWrite(); one without a case would leave both copies
// unwritten and pass.
void tst_DavItem::copyDetachesOnWrite_data()
{
    QTest::addColumn<int>("field");
    QTest::newRow("set-url-on-copy") << 0;
    QTest::newRow("set-content-type-on-copy") << 1;
    QTest::newRow("set-data-on-copy") << 2;
    QTest::newRow("set-etag-on-copy") << 3;
}

void tst_DavItem::copyDetachesOnWrite()
{
    QFETCH(int, field);
    const DavItem original = sampleItem();
    DavItem copy(original);
    DavItem assigned;
    assigned = original;

    // One copy comes from the copy constructor and one from assignment. Looping over pointers
    // writes to these two objects themselves, where a list of values would write to further
    // copies.
    for (DavItem *item : {&copy, &assigned}) {
        switch (field) {
        case 0:
            item->setUrl(DavUrl(QUrl(QStringLiteral("http://other.example/b.vcf")), CardDav));
            QCOMPARE(item->url().protocol(), CardDav);
            break;
        case 1:
            item->setContentType(QStringLiteral("text/vcard"));
            QCOMPARE(item->contentType(), QStringLiteral("text/vcard"));
            break;
        case 2:
            item->setData(QByteArray("changed"));
            QCOMPARE(item->data(), QByteArray("changed"));
            break;
        case 3:
            item->setEtag(QStringLiteral("\"etag-2\""));
            QCOMPARE(item->etag(), QStringLiteral("\"etag-2\""));
            break;
        }
    }
    // Runs after both writes, so a change that leaked through either copy is found here.
    compareFields(original, sampleItem());
}

void tst_DavItem::moveTakesOver()
{
    DavItem source = sampleItem();
    DavItem moved(std::move(source));
    compareFields(moved, sampleItem());

    DavItem target;
    target = std::move(moved);
    compareFields(target, sampleItem());

    // Assigning to a moved-from item must work; the empty ETag shows that the sample's value is
    // not left behind.
    moved = DavItem();
    QVERIFY(moved.etag().isEmpty());
}

void tst_DavItem::roundTrip_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("etag");

    QTest::newRow("calendar-object") << "https://u:p@dav.example.com/cal/a.ics" << int(CalDav)
                                     << "text/calendar; charset=utf-8" << QByteArray("BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")
                                     << "\"etag-1\"";
    // The weak ETag's W/ prefix and quotes are part of the value and must come back character for
    // character.
    QTest::newRow("vcard-weak-etag") << "http://dav.example.com/book/b.vcf" << int(CardDav) << "text/vcard"
                                     << QByteArray("BEGIN:VCARD\r\nEND:VCARD\r\n") << "W/\"42\"";
    // The explicit length of 5 is needed because the data starts with a NUL byte: without it,
    // QByteArray would stop there and the row would test empty data.
    QTest::newRow("binary-data-with-nul") << "http://dav.example.com/g/1" << int(GroupDav)
                                          << "application/octet-stream" << QByteArray("\x00\xff\x01\r\n", 5) << "e";
    // Content type and ETag are text and pass through fromUtf8(), while the data stays raw UTF-8
    // bytes that must not be converted. The URL keeps its percent-encoded form.
    QTest::newRow("non-ascii-text") << "http://dav.example.com/K%C3%B6ln/x.ics" << int(CalDav)
                                    << QString::fromUtf8("text/calendar; x-note=\xc3\xa9t\xc3\xa9")
                                    << QByteArray("SUMMARY:K\xc3\xb6ln") << QString::fromUtf8("\"\xe2\x82\xac\"");
    // QString and QByteArray compare null and empty as equal, so this row checks that the values
    // stay empty, not which of the two they are.
    QTest::newRow("all-empty") << "" << int(CalDav) << "" << QByteArray() << "";
}

void tst_DavItem::roundTrip()
{
    QFETCH(QString, url);
    QFETCH(int, protocol);
    QFETCH(QString, contentType);
    QFETCH(QByteArray, data);
    QFETCH(QString, etag);

    const DavItem written(DavUrl(QUrl(url), static_cast<Protocol>(protocol)), contentType, data, etag);
    DavItem read;
    // The stream status is compared before the fields, so a failed read is reported as such and
    // not as a differing field.
    QCOMPARE(readStreamed(streamedBytes(written), read), QDataStream::Ok);
    compareFields(read, written);
}

void tst_DavItem::defaultStreamBytes()
{
    // "0", an empty URL, then three null values (length 0xffffffff each).
    const QByteArray expected = QByteArray::fromHex("00000002" "0030" "ffffffff"
                                                    "ffffffff" "ffffffff" "ffffffff");
    // Comparing the hex forms keeps a failure readable, as the raw bytes are mostly unprintable.
    QCOMPARE(streamedBytes(DavItem()).toHex(), expected.toHex());
}

void tst_DavItem::streamBytes()
{
    const DavItem item(DavUrl(QUrl(QStringLiteral("http://h/a")), CardDav), QStringLiteral("t/v"), QByteArray("AB"),
                       QStringLiteral("\"1\""));
    const QByteArray expected = QByteArray::fromHex(
        "00000002" "0031"                                  // protocol "1"
        "0000000a" "687474703a2f2f682f61"                  // URL bytes "http://h/a"
        "00000006" "0074002f0076"                          // "t/v"
        "00000002" "4142"                                  // data "AB"
        "00000006" "002200310022");                        // "\"1\""
    QCOMPARE(streamedBytes(item).toHex(), expected.toHex());
}

void tst_DavItem::nonNumericProtocolText()
{
    QByteArray bytes;
    {
        // The inner block destroys the writing stream before the bytes are read. The fields are
        // written by hand in DavItem's order because a DavItem itself writes its protocol as a
        // number.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << QStringLiteral("carddav") << QUrl(QStringLiteral("http://h/b.vcf")) << QStringLiteral("text/vcard")
            << QByteArray("x") << QStringLiteral("e");
    }
    DavItem read;
    readStreamed(bytes, read);
    // Unreadable protocol text must give CalDav, the protocol of a default item, and the fields
    // after it must still be read from their right places.
    QCOMPARE(read.url().protocol(), CalDav);
    QCOMPARE(read.url().url(), QUrl(QStringLiteral("http://h/b.vcf")));
    QCOMPARE(read.contentType(), QStringLiteral("text/vcard"));
    QCOMPARE(read.data(), QByteArray("x"));
    QCOMPARE(read.etag(), QStringLiteral("e"));
}

void tst_DavItem::readReplacesWholeValue()
{
    // Reading into a value that shares its data leaves the other copy alone.
    DavItem target = sampleItem();
    const DavItem keep = target;
    const DavItem other(DavUrl(QUrl(QStringLiteral("http://h/c")), GroupDav), QStringLiteral("x/y"), QByteArray("z"),
                        QStringLiteral("w"));
    QCOMPARE(readStreamed(streamedBytes(other), target), QDataStream::Ok);
    // The new item differs from the sample in each field compared, so anything left over from the
    // old value would be noticed.
    compareFields(target, other);
    compareFields(keep, sampleItem());
}

QTEST_GUILESS_MAIN(tst_DavItem)

#include "tst_davitem.moc"
