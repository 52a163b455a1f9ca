// Translation lookup and placeholder filling of zeli18nd().

#include "onetexttranslator.h"
#include "zellocalizedstring.h"

#include <QCoreApplication>
#include <QTest>

// A function ending in _data supplies the rows for the test of the same name. Most expected texts
// are the untranslated source strings, so a translator left installed by one test would change the
// results of another.
class tst_ZelLocalizedString : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void placeholders_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");

        QTest::newRow("no-placeholder") << "Invalid responses from backend" << QStringList() << "Invalid responses from backend";
        QTest::newRow("one-string") << "Unknown host %1." << QStringList{QStringLiteral("h")} << "Unknown host h.";
        QTest::newRow("two-in-order") << "%1 (%2)." << QStringList{QStringLiteral("a"), QStringLiteral("b")} << "a (b).";
        QTest::newRow("two-reversed") << "%2 then %1" << QStringList{QStringLiteral("a"), QStringLiteral("b")} << "b then a";
        QTest::newRow("repeated") << "%1/%1" << QStringList{QStringLiteral("x")} << "x/x";
        QTest::newRow("adjacent") << "%1%2" << QStringList{QStringLiteral("x"), QStringLiteral("y")} << "xy";
        // One argument for two placeholders: %1 becomes x, and %2 stays as literal text instead of
        // turning empty.
        QTest::newRow("missing-argument-kept") << "%1 and %2" << QStringList{QStringLiteral("x")} << "x and %2";
        // An inserted argument must not be scanned again. Replacing step by step would give "%2
        // (%2)" and then "b (b)"; the expected "%2 (b)" keeps the first argument as it was passed.
        QTest::newRow("argument-with-placeholder-not-refilled") << "%1 (%2)" << QStringList{QStringLiteral("%2"), QStringLiteral("b")}
                                                                << "%2 (b)";
        QTest::newRow("percent-without-digit") << "100% of %1" << QStringList{QStringLiteral("x")} << "100% of x";
        QTest::newRow("trailing-percent") << "%1 %" << QStringList{QStringLiteral("x")} << "x %";
        // A null string still counts as a supplied argument, so %1 is replaced by nothing rather
        // than kept.
        QTest::newRow("empty-argument") << "[%1]" << QStringList{QString()} << "[]";
        QTest::newRow("multi-line") << "There was a problem.\n%1 (%2)." << QStringList{QStringLiteral("HTTP error"), QStringLiteral("0")}
                                    << "There was a problem.\nHTTP error (0).";
    }

    void placeholders()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);

        // The named array keeps the bytes behind constData() alive until toString() has run, so
        // the test does not depend on when the text is read.
        const QByteArray source = text.toUtf8();
        ZelLocalizedString string = zeli18nd("zavuvuror", source.constData());
        for (const QString &argument : arguments) {
            // subs() returns the filled string and leaves its object alone, so the result has to
            // be assigned back. The arguments go in list order: the first one fills %1.
            string = string.subs(argument);
        }
        QCOMPARE(string.toString(), expected);
    }

    void integers_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("expected");

        QTest::newRow("zero") << 0 << "code 0.";
        QTest::newRow("status") << 412 << "code 412.";
        QTest::newRow("negative") << -1 << "code -1.";
        // Locale-aware formatting could insert separators, as in 1,234,567; the digits must come
        // out bare.
        QTest::newRow("large-no-grouping") << 1234567 << "code 1234567.";
    }

    void integers()
    {
        QFETCH(int, value);
        QFETCH(QString, expected);
        QCOMPARE(zeli18nd("zavuvuror", "code %1.").subs(value).toString(), expected);
    }

    void mixedArguments()
    {
        QCOMPARE(zeli18nd("zavuvuror", "%1 (%2).").subs(QStringLiteral("Access forbidden")).subs(403).toString(),
                 QStringLiteral("Access forbidden (403)."));
        // subs() leaves the original untouched.
        const ZelLocalizedString base = zeli18nd("zavuvuror", "%1");
        const ZelLocalizedString filled = base.subs(QStringLiteral("x"));
        QCOMPARE(base.toString(), QStringLiteral("%1"));
        QCOMPARE(filled.toString(), QStringLiteral("x"));
        // QString equality treats null and empty alike, so this requires an empty text, not a null
        // one.
        QCOMPARE(ZelLocalizedString().toString(), QString());
    }

    void installedTranslatorUsedWithDomainAsContext()
    {
        OneTextTranslator translator("zavuvuror", "Resource not found", QStringLiteral("Ressource introuvable"));
        // The translation swaps the placeholders: with x and 404, %2 is filled first in the text
        // and the result reads "(404) x !".
        OneTextTranslator placeholderTranslator("zavuvuror", "%1 (%2).", QStringLiteral("(%2) %1 !"));
        // Qt asks installed translators in turn, latest first, until one has a translation, so two
        // of them can serve the same context.
        QVERIFY(QCoreApplication::installTranslator(&translator));
        QVERIFY(QCoreApplication::installTranslator(&placeholderTranslator));

        QCOMPARE(zeli18nd("zavuvuror", "Resource not found").toString(), QStringLiteral("Ressource introuvable"));
        // The translation's own placeholder order is filled.
        QCOMPARE(zeli18nd("zavuvuror", "%1 (%2).").subs(QStringLiteral("x")).subs(404).toString(), QStringLiteral("(404) x !"));
        // Another domain is another context: untranslated.
        QCOMPARE(zeli18nd("otherdomain", "Resource not found").toString(), QStringLiteral("Resource not found"));

        QVERIFY(QCoreApplication::removeTranslator(&placeholderTranslator));
        QVERIFY(QCoreApplication::removeTranslator(&translator));
        // The same text was translated above, so getting the source back shows that the earlier
        // translation was not kept.
        QCOMPARE(zeli18nd("zavuvuror", "Resource not found").toString(), QStringLiteral("Resource not found"));
    }
};

// The generated main() creates a QCoreApplication, which installing translators relies on.
QTEST_GUILESS_MAIN(tst_ZelLocalizedString)

#include "tst_zellocalizedstring.moc"
