/*
 * Compares the fast JSON string writer, JsonString::write(), with the plain one, writeGeneral(),
 * byte for byte. The helpers run each of them on a buffer sized by maxSize(), and written() also
 * watches the bytes behind that size. The general path is itself held to fixed expected JSON, so
 * agreement between the two says something about both. The inputs gather around block borders,
 * characters that need escapes and units whose low byte looks like another character.
 */
#include "jsonstring.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace VelmorTool;

namespace
{
/** The bytes JsonString::write() gives for @p text, in a buffer that must not be written past maxSize(). */
QByteArray written(const QString &text, bool *withinBounds)
{
    // Fills the whole buffer beforehand, so that a byte written past maxSize() shows as a gap in
    // the 32 guard bytes at its end.
    constexpr char Guard = char(0xa5);
    QByteArray buffer(int(JsonString::maxSize(text)) + 32, Guard);
    // The returned pointer is one past the last byte written, so its distance from the start is
    // the length. The search for the guard starts at maxSize(), where exactly 32 bytes remain:
    // they match there, or the result is -1.
    const char *end = JsonString::write(buffer.data(), text);
    const int used = int(end - buffer.constData());
    *withinBounds = used <= JsonString::maxSize(text) && buffer.indexOf(QByteArray(32, Guard), int(JsonString::maxSize(text))) == int(JsonString::maxSize(text));
    return buffer.left(used);
}

QByteArray writtenGenerally(const QString &text)
{
    QByteArray buffer(int(JsonString::maxSize(text)), '\0');
    // Cuts the buffer down to what was written; both pointers in the subtraction belong to the
    // buffer before it is resized.
    buffer.resize(int(JsonString::writeGeneral(buffer.data(), text) - buffer.constData()));
    return buffer;
}

// Builds the text from raw UTF-16 units, which allows halves of surrogate pairs that a string
// literal can't hold.
QString units(std::initializer_list<ushort> list)
{
    QString text;
    for (const ushort unit : list) {
        text += QChar(unit);
    }
    return text;
}
} // namespace

class tst_JsonString : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls the function ending in _data first, then runs the test of the same name once
    // for each row it added.
    void sameAsGeneralPath_data();
    void sameAsGeneralPath();
    void everyUnitAtEveryPlaceOfABlock();
    void generalPathEscapes_data();
    void generalPathEscapes();
};

void tst_JsonString::sameAsGeneralPath_data()
{
    QTest::addColumn<QString>("text");
    // Whether the text is valid UTF-16, so that a JSON parser gives it back.
    QTest::addColumn<bool>("valid");
    const QString sixteen = QStringLiteral("0123456789abcdef");
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("one-character") << "x" << true;
    QTest::newRow("file-name") << "event-0006.ics" << true;
    QTest::newRow("item-url") << "http://127.0.0.1:38477/bench/calendar/event-0006.ics" << true;
    QTest::newRow("quoted-etag") << "\"533046ebff2c568f756a0cd4bd8161e8cab41a54c18c1662ec795215122222f4\"" << true;
    QTest::newRow("weak-etag") << "W/\"x\\y\ny\"" << true;
    // Lengths at and next to multiples of eight and sixteen, so that texts end just before, on and
    // just after a block border.
    for (const int size : {7, 8, 9, 15, 16, 17, 23, 24, 31, 32, 33, 47}) {
        const QString plain = QString(sixteen + sixteen + sixteen).left(size);
        QTest::newRow(qPrintable(QStringLiteral("plain-%1").arg(size))) << plain << true;
        // First, middle and last place: 0, 3 and 6 for a size of 7.
        for (const int at : {0, size / 2, size - 1}) {
            for (const auto &special : {std::make_pair("quote", QStringLiteral("\"")), std::make_pair("backslash", QStringLiteral("\\")),
                                        std::make_pair("tab", QStringLiteral("\t")), std::make_pair("e-acute", QStringLiteral("\u00e9")),
                                        std::make_pair("emoji", QStringLiteral("\U0001F600"))}) {
                QString text = plain;
                // One unit is replaced by the whole special text. The emoji takes two units, so
                // its rows are one unit longer than the size in their name.
                text.replace(at, 1, special.second);
                QTest::newRow(qPrintable(QStringLiteral("%1-at-%2-of-%3").arg(QLatin1String(special.first)).arg(at).arg(size))) << text << true;
            }
        }
    }
    QString controls;
    for (ushort c = 0; c < 0x20; ++c) {
        controls += QChar(c);
    }
    QTest::newRow("every-control-character") << controls << true;
    QTest::newRow("controls-among-plain-text") << sixteen + controls + sixteen << true;
    QTest::newRow("delete-is-plain") << sixteen + QChar(0x7f) + sixteen << true;
    // Where the narrowing to bytes saturates.
    QTest::newRow("latin-1") << sixteen + units({0x80, 0xff}) + sixteen << true;
    QTest::newRow("above-latin-1") << sixteen + units({0x100, 0x7fff}) + sixteen << true;
    QTest::newRow("negative-as-signed") << sixteen + units({0x8000, 0xfffd}) + sixteen << true;
    // The low bytes are those of a quote (0x22) or a backslash (0x5c). A writer that looked only
    // at the low byte would escape these characters wrongly.
    QTest::newRow("units-that-narrow-to-a-quote") << sixteen + units({0x122, 0x15c, 0x8022, 0xff5c}) + sixteen << true;
    QTest::newRow("units-that-narrow-to-controls") << sixteen + units({0x100, 0x10a, 0x8000, 0xff00}) + sixteen << true;
    QTest::newRow("non-ascii-only") << QStringLiteral("r\u00e9union \u00e9l\u00e8ve \u05d0\u05d1 \u4e2d\u6587") << true;
    QTest::newRow("surrogate-pair") << QStringLiteral("\U0001F600") << true;
    QTest::newRow("private-use") << QStringLiteral("\uE000.ics") << true;
    // Half a pair has no UTF-8 form that reads back as the same unit, so for these rows only the
    // agreement of the two paths is checked, not the way back through the parser.
    QTest::newRow("lone-high-surrogate") << sixteen + units({0xd83d}) + "x" << false;
    QTest::newRow("lone-low-surrogate") << units({0xde00}) + sixteen << false;
    QTest::newRow("surrogate-pair-cut-at-the-end") << sixteen + units({0xd83d}) << false;
    QString longText;
    for (int i = 0; i < 200; ++i) {
        // Puts the escapes at shifting distances. For i = 11 it is eleven plain characters, a
        // backslash and a control character; for i = 77, which both 7 and 11 divide, the quote
        // wins.
        longText += sixteen.left(i % 16) + (i % 7 == 0 ? QStringLiteral("\"") : i % 11 == 0 ? QStringLiteral("\\\u0001") : QString());
    }
    QTest::newRow("long-with-escapes") << longText << true;
    QTest::newRow("long-plain") << QString(5000, QLatin1Char('x')) << true;
    QTest::newRow("long-then-non-ascii") << QString(5000, QLatin1Char('x')) + QChar(0xe9) << true;
}

void tst_JsonString::sameAsGeneralPath()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    bool withinBounds = false;
    const QByteArray fast = written(text, &withinBounds);
    QVERIFY(withinBounds);
    QCOMPARE(fast, writtenGenerally(text));
    QByteArray appended("[");
    JsonString::append(appended, text);
    // append() must keep what the array holds already. The bracket serves for that and also opens
    // the JSON array that is parsed below.
    QCOMPARE(appended, "[" + fast);
    if (valid) {
        // Valid JSON, that reads back as the text.
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(appended + "]", &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(document.array().at(0).toString(), text);
    }
}

void tst_JsonString::everyUnitAtEveryPlaceOfABlock()
{
    // Each UTF-16 unit, at the places where the text is cut into blocks of
    // sixteen and eight units and where the rest begins.
    const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    // With blocks of sixteen and eight these split into 5 alone, 8 + 4, 16 + 8 + 6 and 16 + 16 +
    // 4.
    for (const int size : {5, 12, 30, 36}) {
        for (const int at : {0, 3, 7, 8, 11, 15, 16, 21, 22, 23, 29, 35}) {
            if (at >= size) {
                continue;
            }
            QString text = plain.left(size);
            // The counter is an int because a 16-bit one would wrap from 0xffff to 0 and the loop
            // would not end.
            for (int unit = 0; unit <= 0xffff; ++unit) {
                text[at] = QChar(ushort(unit));
                bool withinBounds = false;
                // The order matters: written() sets withinBounds, and || evaluates its left side
                // first.
                if (written(text, &withinBounds) != writtenGenerally(text) || !withinBounds) {
                    QFAIL(qPrintable(QStringLiteral("U+%1 at %2 of %3").arg(unit, 4, 16, QLatin1Char('0')).arg(at).arg(size)));
                }
            }
        }
    }
}

void tst_JsonString::generalPathEscapes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("plain") << "a b" << QByteArray(R"("a b")");
    QTest::newRow("quote-and-backslash") << "a\"b\\c" << QByteArray(R"("a\"b\\c")");
    // The literal keeps its length, so the NUL in the middle doesn't end the text. In the raw
    // string the backslashes are real output characters.
    QTest::newRow("controls-in-lower-case-hex") << QStringLiteral("\n\t\u0000\u001f") << QByteArray(R"("\u000a\u0009\u0000\u001f")");
    QTest::newRow("slash-and-delete-as-they-are") << QStringLiteral("/\u007f") << QByteArray("\"/\x7f\"");
    // The surrogate pair of the emoji must come out as one sequence of four bytes, not as two of
    // three bytes.
    QTest::newRow("utf-8") << QStringLiteral("\u00e9\U0001F600") << QByteArray("\"\xc3\xa9\xf0\x9f\x98\x80\"");
}

void tst_JsonString::generalPathEscapes()
{
    // The general path is the reference: it writes what RFC 8259 §7 allows, the
    // way the state file has always had it.
    QFETCH(QString, text);
    QFETCH(QByteArray, json);
    QCOMPARE(writtenGenerally(text), json);
}

QTEST_GUILESS_MAIN(tst_JsonString)
#include "tst_jsonstring.moc"
