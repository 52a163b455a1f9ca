/*
 * Checks how hrefs, which a server may choose freely, become names for files and folders. The last
 * path segment is taken and decoded; a harmless name is kept, while another is cleaned and gets a
 * short hash of the whole href. The tables pin down single cases, and two loops with fixed seeds
 * compare thousands of odd URLs against QUrl or against the other overload. The remaining tests
 * cover hrefs that clean to the same text and names that are already taken.
 */
#include "safename.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>

using namespace VelmorTool;

class tst_SafeName : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lastSegment_data();
    void lastSegment();
    void lastSegmentAgreesWithQUrl();
    void safeCharactersAreLettersDigitsAndSomePunctuation();
    void itemFileName_data();
    void itemFileName();
    void itemFileNameOfParsedUrlAgrees();
    void hostileNamesStayInside_data();
    void hostileNamesStayInside();
    void collectionFolderName_data();
    void collectionFolderName();
    void differentHrefsGiveDifferentReplacements();
    void unique_data();
    void unique();
};

void tst_SafeName::lastSegment_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("segment");
    QTest::newRow("absolute-path") << "/cal/work/standup.ics" << "standup.ics";
    QTest::newRow("full-url") << "http://127.0.0.1:8080/cal/work/standup.ics" << "standup.ics";
    QTest::newRow("trailing-slash") << "http://h/alice/work/" << "work";
    QTest::newRow("percent-decoded") << "/cal/r%C3%A9union%20%C3%A9l%C3%A8ve.ics" << QStringLiteral("réunion élève.ics");
    // The path is split before it is decoded, so an escaped slash doesn't start a new segment. The
    // result can therefore hold a slash and isn't a file name yet.
    QTest::newRow("escaped-slash-stays-in-segment") << "/cal/a%2Fb.ics" << "a/b.ics";
    QTest::newRow("query-ignored") << "/cal/x.ics?y=1" << "x.ics";
    QTest::newRow("root") << "/" << "";
    QTest::newRow("empty") << "" << "";
}

void tst_SafeName::lastSegment()
{
    QFETCH(QString, href);
    QFETCH(QString, segment);
    QCOMPARE(SafeName::lastSegment(href), segment);
}

void tst_SafeName::lastSegmentAgreesWithQUrl()
{
    // Whatever the URL, the segment must be the one that QUrl's encoded
    // path gives. Hrefs built from pieces that
    // QUrl parses, encodes or normalises (escapes, blanks, brackets, query,
    // fragment, user info, a scheme that is none), in a fixed pseudo-random
    // order.
    const QStringList starts{"http://127.0.0.1:8080", "https://dav.example.org", "x+y.z-1://h", "1http://h", "http:/h", "http:h", "http://u@h",
                             "http://[::1]:80", "http://h:99999", "http://-bad-", "HTTP://H", "http://", "", "//h", "http://h%41"};
    // The slash is listed twice to come up more often, which gives more segments and more empty
    // ones.
    const QStringList pieces{"/", "/", "a", "Z9", ".", "..", "-_~", "!$&'()*+,;=", ":", "@", "%2F", "%41", "%2e", "%zz", "%", " ", "?", "#",
                             "\\", "[", "]", "{|}", "^`", "\"", "<>", QStringLiteral("\u00e9"), "\t", "%C3%A9"};
    // The fixed seed makes each run build the same hrefs, so a failure can be repeated.
    QRandomGenerator random(20240601);
    for (int n = 0; n < 20000; ++n) {
        QString href = starts.at(random.bounded(starts.size()));
        const int count = random.bounded(8);
        // Between none and seven pieces are appended, so the bare starts are tested too.
        for (int i = 0; i < count; ++i) {
            href += pieces.at(random.bounded(pieces.size()));
        }
        // An href with a leading slash is taken as a path as it stands. QUrl would read "//h" as a
        // host with an empty path, whereas here it has the segment "h".
        QByteArray path = href.startsWith(QLatin1Char('/')) ? href.toUtf8() : QUrl(href).path(QUrl::FullyEncoded).toUtf8();
        // Only the query is cut from such a path; a "#" stays part of the segment. For the other
        // hrefs QUrl has already separated both.
        if (href.startsWith(QLatin1Char('/')) && path.indexOf('?') >= 0) {
            path.truncate(path.indexOf('?'));
        }
        const QList<QByteArray> segments = path.split('/');
        auto segment = segments.crbegin();
        // Goes from the back past empty segments: "/cal/work/" splits into "", "cal", "work" and
        // "", and gives "work".
        while (segment != segments.crend() && segment->isEmpty()) {
            ++segment;
        }
        // Decoding comes last, after the split, for the same reason as in the table: "a%2Fb" has
        // to stay one segment. A path of nothing but slashes gives an empty string.
        const QString expected = segment == segments.crend() ? QString() : QUrl::fromPercentEncoding(*segment);
        QCOMPARE(SafeName::lastSegment(href), expected);
    }
}

void tst_SafeName::safeCharactersAreLettersDigitsAndSomePunctuation()
{
    // Every UTF-16 unit after a harmless first character: kept exactly when
    // it is a letter or digit in any script, or one of the portable marks.
    const QString punctuation = QStringLiteral("-_.@+=~, %()!#&'");
    for (int unit = 0; unit <= 0xffff; ++unit) {
        const QChar c(static_cast<ushort>(unit));
        const bool expected = c.isLetterOrNumber() || punctuation.contains(c);
        // The leading letter keeps the rules about the start of a name out of this test, such as
        // the one against a leading dot. Surrogates are neither letters nor numbers to QChar, so a
        // lone one is expected to be refused.
        if (SafeName::isSafe(QStringLiteral("a") + c) != expected) {
            QFAIL(qPrintable(QStringLiteral("U+%1").arg(unit, 4, 16, QLatin1Char('0'))));
        }
    }
}

void tst_SafeName::itemFileName_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("name");
    QTest::newRow("kept") << "/cal/standup.ics" << ".ics" << "standup.ics";
    QTest::newRow("extension-added") << "/cal/4f2a-991" << ".ics" << "4f2a-991.ics";
    // The extension is recognised in any case but written the way the caller gave it, while the
    // rest of the name keeps its capitals.
    QTest::newRow("extension-case-folded") << "/cal/ABC.ICS" << ".ics" << "ABC.ics";
    QTest::newRow("vcard") << "http://h/book/ada@example.org.vcf" << ".vcf" << "ada@example.org.vcf";
    // Decoded exactly once: %25 becomes a percent sign, which must not be taken as the start of
    // another escape.
    QTest::newRow("percent-sign-kept") << "/book/50%25%20off.vcf" << ".vcf" << "50% off.vcf";
    QTest::newRow("blank-kept") << "/cal/team%20meeting.ics" << ".ics" << "team meeting.ics";
    QTest::newRow("non-ascii-letters-kept") << "/cal/r%C3%A9union.ics" << ".ics" << QStringLiteral("réunion.ics");
    // An extension other than the one asked for counts as part of the name, and the right one is
    // added behind it.
    QTest::newRow("calendar-data-as-contact") << "/book/x.ics" << ".vcf" << "x.ics.vcf";
}

void tst_SafeName::itemFileName()
{
    QFETCH(QString, href);
    QFETCH(QString, extension);
    QFETCH(QString, name);
    QCOMPARE(SafeName::itemFileName(href, extension), name);
}

void tst_SafeName::itemFileNameOfParsedUrlAgrees()
{
    // The name from a URL parsed already is the one its display form gives
    // (the form the sync keys its items by), for any path QUrl accepts.
    const QStringList pieces{"/", "/", "a", "Z9", ".", "..", "-_~", "!$&'()*+,;=", ":", "@", "%2F", "%41", "%2e", "%zz", "%", " ", "?", "#",
                             "\\", "[", "]", "{|}", "^`", "\"", "<>", QStringLiteral("\u00e9"), "\t", "%C3%A9", "%25", ".ics", ".ICS"};
    QRandomGenerator random(20261225);
    for (int n = 0; n < 20000; ++n) {
        QString text = QStringLiteral("http://127.0.0.1:8080/cal/");
        const int count = 1 + random.bounded(7);
        for (int i = 0; i < count; ++i) {
            text += pieces.at(random.bounded(pieces.size()));
        }
        const QUrl url(text);
        // Some combinations of pieces aren't valid URLs and have no display form to compare with,
        // so they are passed over.
        if (!url.isValid()) {
            continue;
        }
        const QString href = url.toDisplayString();
        // Both overloads get the same href, because a replaced name contains a hash of it and
        // would differ otherwise.
        QCOMPARE(SafeName::itemFileName(url, href, QStringLiteral(".ics")), SafeName::itemFileName(href, QStringLiteral(".ics")));
    }
}

void tst_SafeName::hostileNamesStayInside_data()
{
    QTest::addColumn<QString>("href");
    // What the name must start with, up to and including the dash before the hash.
    QTest::addColumn<QString>("cleanedStart");
    QTest::newRow("dot-dot") << "/cal/.." << "item-";
    QTest::newRow("dot-dot-escaped") << "/cal/%2e%2e" << "item-";
    QTest::newRow("dot-dot-escaped-upper") << "/cal/%2E%2E/" << "item-";
    // Decoded, this is "../../etc/passwd". The leading dots go and each slash becomes an
    // underscore, which leaves "_.._etc_passwd"; dots further inside are harmless without a
    // separator.
    QTest::newRow("escaped-slashes") << "/cal/..%2F..%2Fetc%2Fpasswd" << "_.._etc_passwd-";
    QTest::newRow("escaped-backslash") << "/cal/..%5C..%5Cx.ics" << "_.._x-";
    QTest::newRow("hidden") << "/cal/.hidden.ics" << "hidden-";
    // The name of a hidden state file must not be reachable for an item. The leading dot is
    // dropped, and ".json" stays because it isn't the extension asked for.
    QTest::newRow("state-file") << "/cal/.velmor-state.json" << "velmor-state.json-";
    // Where cleaning leaves nothing of use, the word "item" stands in for the name.
    QTest::newRow("only-escaped-slash") << "/cal/%2F" << "item-";
    QTest::newRow("control-character") << "/cal/a%0Ab.ics" << "a_b-";
    QTest::newRow("nul") << "/cal/a%00b.ics" << "a_b-";
    QTest::newRow("colon-and-wildcards") << "/cal/a:b*c%3F.ics" << "a_b_c_-";
    QTest::newRow("empty") << "" << "item-";
    // 300 characters are cut to 60, so that hash and extension still fit into a file name.
    QTest::newRow("too-long") << "/cal/" + QString(300, QLatin1Char('x')) + ".ics" << QString(60, QLatin1Char('x')) + "-";
}

void tst_SafeName::hostileNamesStayInside()
{
    QFETCH(QString, href);
    QFETCH(QString, cleanedStart);
    const QString name = SafeName::itemFileName(href, QStringLiteral(".ics"));
    QVERIFY2(SafeName::isSafe(name), qPrintable(name));
    // The hash is taken over the whole href, not the segment, and stands before the extension so
    // that the file keeps its type.
    QCOMPARE(name, cleanedStart + SafeName::shortHash(href) + QStringLiteral(".ics"));
    const QString root = QStringLiteral("/sync/work");
    // cleanPath() resolves "..", "." and double slashes, so an unchanged path shows that the name
    // has none of these as a component. A single slash inside the name would pass here, but
    // isSafe() above refuses it.
    QCOMPARE(QDir::cleanPath(root + QLatin1Char('/') + name), root + QLatin1Char('/') + name);
}

void tst_SafeName::collectionFolderName_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<QString>("name");
    QTest::newRow("kept") << "http://h/alice/work/" << "work";
    QTest::newRow("uuid") << "/alice/calendars/1b5e-77a0/" << "1b5e-77a0";
    // The expected hash covers the href with its escapes and the trailing slash, exactly as it is
    // passed in.
    QTest::newRow("dot-dot") << "http://h/alice/%2e%2e/" << "collection-" + SafeName::shortHash("http://h/alice/%2e%2e/");
    QTest::newRow("hidden") << "http://h/alice/.git/" << "git-" + SafeName::shortHash("http://h/alice/.git/");
    // The root has no segment at all, so the name falls back to "collection" with the hash.
    QTest::newRow("root") << "http://h/" << "collection-" + SafeName::shortHash("http://h/");
}

void tst_SafeName::collectionFolderName()
{
    QFETCH(QString, href);
    QFETCH(QString, name);
    QCOMPARE(SafeName::collectionFolderName(href), name);
    QVERIFY(SafeName::isSafe(name));
}

void tst_SafeName::differentHrefsGiveDifferentReplacements()
{
    // The backslash and the slash both become an underscore, so the two names start alike. Only
    // the hash of the href keeps one item from taking the other's file.
    const QString a = SafeName::itemFileName(QStringLiteral("/cal/a%5Cb.ics"), QStringLiteral(".ics"));
    const QString b = SafeName::itemFileName(QStringLiteral("/cal/a%2Fb.ics"), QStringLiteral(".ics"));
    QVERIFY(a.startsWith(QLatin1String("a_b-")));
    QVERIFY(b.startsWith(QLatin1String("a_b-")));
    QVERIFY(a != b);
}

void tst_SafeName::unique_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("expected");
    // Must be made from the same seed that unique() passes below, or the expected names can't
    // match.
    const QString hash = SafeName::shortHash(QStringLiteral("seed"));
    QTest::newRow("free") << "x.ics" << QStringList{"y.ics"} << "x.ics";
    QTest::newRow("taken-file") << "x.ics" << QStringList{"x.ics"} << "x-" + hash + ".ics";
    QTest::newRow("taken-folder") << "work" << QStringList{"work"} << "work-" + hash;
    // If the name with the hash is taken as well, a number starting at 2 follows the hash, still
    // before the extension.
    QTest::newRow("taken-twice") << "x.ics" << QStringList{"x.ics", "x-" + hash + ".ics"} << "x-" + hash + "-2.ics";
}

void tst_SafeName::unique()
{
    QFETCH(QString, name);
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    const QSet<QString> takenSet(taken.cbegin(), taken.cend());
    QCOMPARE(SafeName::unique(name, takenSet, QStringLiteral("seed")), expected);
}

QTEST_GUILESS_MAIN(tst_SafeName)
#include "tst_safename.moc"
