#include "etagcache.h"

#include <QTest>

#include <algorithm>

using namespace Velmor;

class tst_EtagCache : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void metaObjectName();
    void states_data();
    void states();
    void etagChanged_data();
    void etagChanged();
    void ordering();
    void mapCopyIsDetached();
};

void tst_EtagCache::metaObjectName()
{
    QCOMPARE(EtagCache::staticMetaObject.className(), "Velmor::EtagCache");
    QObject parent;
    auto *child = new EtagCache(&parent);
    QCOMPARE(child->parent(), &parent);
}

void tst_EtagCache::states_data()
{
    // Operations on the URL "u" (and "v"), written "set:URL:ETAG",
    // "internal:URL:ETAG", "mark:URL" and "remove:URL"; then what the cache
    // says about "u" and as a whole.
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<bool>("contains");
    QTest::addColumn<bool>("outOfDate");
    QTest::addColumn<QString>("etag");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("changed");

    QTest::newRow("empty") << QStringList() << false << false << "" << QStringList() << QStringList();
    QTest::newRow("set-known") << QStringList{"set:u:e1"} << true << false << "e1" << QStringList{"u"} << QStringList();
    QTest::newRow("internal-known") << QStringList{"internal:u:e1"} << true << false << "e1" << QStringList{"u"}
                                    << QStringList();
    QTest::newRow("mark-on-empty-changed-only") << QStringList{"mark:u"} << false << true << "" << QStringList()
                                                << QStringList{"u"};
    QTest::newRow("mark-known-known-and-changed") << QStringList{"set:u:e1", "mark:u"} << true << true << "e1"
                                                  << QStringList{"u"} << QStringList{"u"};
    QTest::newRow("mark-twice-once") << QStringList{"mark:u", "mark:u"} << false << true << "" << QStringList()
                                     << QStringList{"u"};
    QTest::newRow("set-clears-mark") << QStringList{"set:u:e1", "mark:u", "set:u:e2"} << true << false << "e2"
                                     << QStringList{"u"} << QStringList();
    QTest::newRow("set-on-changed-only-clears-mark") << QStringList{"mark:u", "set:u:e1"} << true << false << "e1"
                                                     << QStringList{"u"} << QStringList();
    QTest::newRow("internal-keeps-mark") << QStringList{"set:u:e1", "mark:u", "internal:u:e2"} << true << true << "e2"
                                         << QStringList{"u"} << QStringList{"u"};
    QTest::newRow("internal-on-changed-only-keeps-mark") << QStringList{"mark:u", "internal:u:e1"} << true << true
                                                         << "e1" << QStringList{"u"} << QStringList{"u"};
    QTest::newRow("second-etag-replaces") << QStringList{"set:u:e1", "set:u:e2"} << true << false << "e2"
                                          << QStringList{"u"} << QStringList();
    QTest::newRow("remove-known-and-changed") << QStringList{"set:u:e1", "mark:u", "remove:u"} << false << false << ""
                                              << QStringList() << QStringList();
    QTest::newRow("remove-changed-only") << QStringList{"mark:u", "remove:u"} << false << false << "" << QStringList()
                                         << QStringList();
    QTest::newRow("remove-absent-changes-nothing") << QStringList{"set:v:e9", "mark:v", "remove:u"} << false << false
                                                   << "" << QStringList{"v"} << QStringList{"v"};
    QTest::newRow("other-url-untouched") << QStringList{"set:u:e1", "set:v:e2", "mark:v", "remove:v"} << true << false
                                         << "e1" << QStringList{"u"} << QStringList();
    QTest::newRow("empty-etag-is-a-value") << QStringList{"set:u:"} << true << false << "" << QStringList{"u"}
                                           << QStringList();
}

void tst_EtagCache::states()
{
    QFETCH(QStringList, operations);
    QFETCH(bool, contains);
    QFETCH(bool, outOfDate);
    QFETCH(QString, etag);
    QFETCH(QStringList, urls);
    QFETCH(QStringList, changed);

    EtagCache cache;
    for (const QString &op : operations) {
        const QStringList parts = op.split(QLatin1Char(':'));
        const QString &kind = parts.at(0);
        if (kind == QLatin1String("set")) {
            cache.setEtag(parts.at(1), parts.at(2));
        } else if (kind == QLatin1String("internal")) {
            cache.setEtagInternal(parts.at(1), parts.at(2));
        } else if (kind == QLatin1String("mark")) {
            cache.markAsChanged(parts.at(1));
        } else if (kind == QLatin1String("remove")) {
            cache.removeEtag(parts.at(1));
        } else {
            QFAIL(qPrintable(QStringLiteral("unknown operation ") + op));
        }
    }

    const QString u = QStringLiteral("u");
    QCOMPARE(cache.contains(u), contains);
    QCOMPARE(cache.isOutOfDate(u), outOfDate);
    QCOMPARE(cache.etagCacheMap().value(u), etag);
    QCOMPARE(cache.urls(), urls);
    QCOMPARE(cache.etagCacheMap().keys(), urls);
    QStringList actualChanged = cache.changedRemoteIds();
    std::sort(actualChanged.begin(), actualChanged.end());
    QCOMPARE(actualChanged, changed);
}

void tst_EtagCache::etagChanged_data()
{
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("storedEtag");
    QTest::addColumn<QString>("givenEtag");
    QTest::addColumn<bool>("changed");

    QTest::newRow("unknown-url") << false << "" << "\"1\"" << true;
    QTest::newRow("unknown-url-empty-etag") << false << "" << "" << true;
    QTest::newRow("same-etag") << true << "\"1\"" << "\"1\"" << false;
    QTest::newRow("empty-remembered-empty-given") << true << "" << "" << false;
    QTest::newRow("empty-remembered-etag-given") << true << "" << "\"1\"" << true;
    QTest::newRow("different-etag") << true << "\"1\"" << "\"2\"" << true;
    QTest::newRow("letter-case-differs") << true << "\"abc\"" << "\"ABC\"" << true;
    QTest::newRow("quotes-differ") << true << "\"abc\"" << "abc" << true;
    QTest::newRow("weak-prefix-differs") << true << "W/\"abc\"" << "\"abc\"" << true;
}

void tst_EtagCache::etagChanged()
{
    QFETCH(bool, stored);
    QFETCH(QString, storedEtag);
    QFETCH(QString, givenEtag);
    QFETCH(bool, changed);

    const QString url = QStringLiteral("https://dav.example.com/cal/a.ics");
    EtagCache cache;
    cache.setEtag(QStringLiteral("https://dav.example.com/cal/other.ics"), givenEtag);
    if (stored) {
        cache.setEtag(url, storedEtag);
    }
    QCOMPARE(cache.etagChanged(url, givenEtag), changed);
}

void tst_EtagCache::ordering()
{
    EtagCache cache;
    const QStringList inserted = {QStringLiteral("http://h/b"), QString::fromUtf8("http://h/\xc3\xa9"),
                                  QStringLiteral("http://h/a"), QStringLiteral("http://h/C"), QStringLiteral("http://h/A"),
                                  QStringLiteral("http://h/a/1")};
    for (int i = 0; i < inserted.size(); ++i) {
        cache.setEtag(inserted.at(i), QString::number(i));
    }
    const QStringList sorted = {QStringLiteral("http://h/A"), QStringLiteral("http://h/C"), QStringLiteral("http://h/a"),
                                QStringLiteral("http://h/a/1"), QStringLiteral("http://h/b"),
                                QString::fromUtf8("http://h/\xc3\xa9")};
    QCOMPARE(cache.urls(), sorted);

    const QMap<QString, QString> map = cache.etagCacheMap();
    QStringList iterated;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        iterated << it.key();
        QCOMPARE(it.value(), QString::number(inserted.indexOf(it.key())));
    }
    QCOMPARE(iterated, sorted);
}

void tst_EtagCache::mapCopyIsDetached()
{
    EtagCache cache;
    cache.setEtag(QStringLiteral("u"), QStringLiteral("e1"));
    const QMap<QString, QString> before = cache.etagCacheMap();
    cache.setEtag(QStringLiteral("u"), QStringLiteral("e2"));
    cache.setEtag(QStringLiteral("v"), QStringLiteral("e3"));
    cache.removeEtag(QStringLiteral("u"));

    QCOMPARE(before.size(), 1);
    QCOMPARE(before.value(QStringLiteral("u")), QStringLiteral("e1"));
    QCOMPARE(cache.etagCacheMap().keys(), QStringList{QStringLiteral("v")});
}

QTEST_GUILESS_MAIN(tst_EtagCache)

#include "tst_etagcache.moc"
