/*
 * Checks DavCollection as a value type: the starting values of its constructors, its setters on a
 * copy, moves, the numbers of the content types and storage in a QVariant. sample() builds a new
 * collection with known fields on each call, and compareFields() checks two collections getter by
 * getter. Tests can therefore change or move one object and compare it with a new sample built
 * independently. The data-driven tests take their rows from the slot of the same name ending in
 * _data, which Qt Test runs first.
 */
#include "davcollection.h"

#include <QTest>
#include <QVariant>

using namespace Velmor;

class tst_DavCollection : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void threeArgumentConstructor();
    void setterDetaches_data();
    void setterDetaches();
    void moveTakesOver();
    void contentTypeValues_data();
    void contentTypeValues();
    void storedInVariant();
};

namespace
{
// Apart from the CalDav protocol, the fields differ from those of a default-constructed
// collection, so a field lost in a copy, move or conversion shows up in compareFields().
DavCollection sample()
{
    DavCollection c(DavUrl(QUrl(QStringLiteral("https://u:p@dav.example.com/cal/home/")), CalDav), QStringLiteral("Home"),
                    DavCollection::Events | DavCollection::Todos);
    c.setCTag(QStringLiteral("ctag-1"));
    c.setColor(QColor(0x12, 0x34, 0x56));
    c.setPrivileges(Read | Write);
    c.setSyncToken(QStringLiteral("data:,sync-1"));
    c.setSupportsSyncCollection(true);
    return c;
}

// A failing QCOMPARE returns only from this helper: the remaining fields go unchecked, and the
// calling test runs on although it is already marked as failed.
void compareFields(const DavCollection &actual, const DavCollection &expected)
{
    QCOMPARE(actual.url().url(), expected.url().url());
    QCOMPARE(actual.url().protocol(), expected.url().protocol());
    QCOMPARE(actual.displayName(), expected.displayName());
    QCOMPARE(actual.contentTypes(), expected.contentTypes());
    QCOMPARE(actual.CTag(), expected.CTag());
    QCOMPARE(actual.color(), expected.color());
    QCOMPARE(actual.privileges(), expected.privileges());
    QCOMPARE(actual.syncToken(), expected.syncToken());
    QCOMPARE(actual.supportsSyncCollection(), expected.supportsSyncCollection());
}
} // namespace

void tst_DavCollection::defaults()
{
    const DavCollection c;
    QCOMPARE(int(c.contentTypes()), 0);
    QCOMPARE(int(c.privileges()), int(None));
    QVERIFY(c.CTag().isEmpty());
    QVERIFY(c.displayName().isEmpty());
    QVERIFY(c.url().url().isEmpty());
    QCOMPARE(c.url().protocol(), CalDav);
    QVERIFY(!c.color().isValid());
    QVERIFY(c.syncToken().isEmpty());
    QVERIFY(!c.supportsSyncCollection());
}

void tst_DavCollection::threeArgumentConstructor()
{
    const DavUrl url(QUrl(QStringLiteral("http://dav.example.com/book/")), CardDav);
    DavCollection c(url, QStringLiteral("Contacts"), DavCollection::Contacts);
    QCOMPARE(c.url().url(), url.url());
    QCOMPARE(c.url().protocol(), CardDav);
    QCOMPARE(c.displayName(), QStringLiteral("Contacts"));
    QCOMPARE(c.contentTypes(), DavCollection::ContentTypes(DavCollection::Contacts));
    QCOMPARE(int(c.privileges()), 0x400);
    QVERIFY(c.CTag().isEmpty());
    QVERIFY(!c.color().isValid());

    // Expecting exactly Read shows that the setter replaces the constructor's privileges and does
    // not add to them.
    c.setPrivileges(Read);
    QCOMPARE(c.privileges(), Privileges(Read));
}

// The numbers must match the cases in setterDetaches(). A row whose number has no case would
// change neither collection and pass without testing anything.
void tst_DavCollection::setterDetaches_data()
{
    QTest::addColumn<int>("field");
    QTest::newRow("set-url") << 0;
    QTest::newRow("set-display-name") << 1;
    QTest::newRow("set-content-types") << 2;
    QTest::newRow("set-ctag") << 3;
    QTest::newRow("set-color") << 4;
    QTest::newRow("set-privileges") << 5;
    QTest::newRow("set-sync-token") << 6;
    QTest::newRow("set-sync-support") << 7;
}

void tst_DavCollection::setterDetaches()
{
    QFETCH(int, field);
    const DavCollection original = sample();
    DavCollection changed = original;
    // The copy as it should be: the sample with the one field replaced.
    DavCollection expected = sample();

    // Both the address and the protocol differ from the sample's, so case 0 notices a setter that
    // takes over only one of them.
    const DavUrl otherUrl(QUrl(QStringLiteral("http://other.example/x/")), GroupDav);
    switch (field) {
    case 0:
        changed.setUrl(otherUrl);
        expected.setUrl(otherUrl);
        break;
    case 1:
        changed.setDisplayName(QStringLiteral("Work"));
        expected.setDisplayName(QStringLiteral("Work"));
        break;
    case 2:
        changed.setContentTypes(DavCollection::Journal);
        expected.setContentTypes(DavCollection::Journal);
        break;
    case 3:
        changed.setCTag(QStringLiteral("ctag-2"));
        expected.setCTag(QStringLiteral("ctag-2"));
        break;
    case 4:
        // An invalid colour is a value like any other here: it must replace the sample's colour.
        changed.setColor(QColor());
        expected.setColor(QColor());
        break;
    case 5:
        changed.setPrivileges(All);
        expected.setPrivileges(All);
        break;
    case 6:
        changed.setSyncToken(QStringLiteral("data:,sync-2"));
        expected.setSyncToken(QStringLiteral("data:,sync-2"));
        break;
    case 7:
        changed.setSupportsSyncCollection(false);
        expected.setSupportsSyncCollection(false);
        break;
    }
    // The comparison is with a new sample, not with another copy: a copy sharing the same data
    // would change along with the original and hide the mistake.
    compareFields(original, sample());
    compareFields(changed, expected);
}

void tst_DavCollection::moveTakesOver()
{
    DavCollection source = sample();
    DavCollection moved(std::move(source));
    compareFields(moved, sample());
    DavCollection target;
    target = std::move(moved);
    compareFields(target, sample());
    // A moved-from collection must still accept a new value; privileges of 0 in place of the
    // sample's Read | Write show that it arrived.
    moved = DavCollection();
    QCOMPARE(int(moved.privileges()), 0);
}

void tst_DavCollection::contentTypeValues_data()
{
    QTest::addColumn<int>("types");
    QTest::addColumn<int>("value");

    QTest::newRow("events") << int(DavCollection::Events) << 0x01;
    QTest::newRow("todos") << int(DavCollection::Todos) << 0x02;
    QTest::newRow("contacts") << int(DavCollection::Contacts) << 0x04;
    QTest::newRow("free-busy") << int(DavCollection::FreeBusy) << 0x08;
    QTest::newRow("journal") << int(DavCollection::Journal) << 0x10;
    QTest::newRow("calendar") << int(DavCollection::Calendar) << 0x20;
    // Contacts (0x04) is the one flag of the rows above that is left out: 0x01 + 0x02 + 0x08 +
    // 0x10 + 0x20 = 0x3b.
    QTest::newRow("caldav-without-components")
        << int(DavCollection::Events | DavCollection::Todos | DavCollection::FreeBusy | DavCollection::Journal
               | DavCollection::Calendar)
        << 0x3b;
}

void tst_DavCollection::contentTypeValues()
{
    QFETCH(int, types);
    QFETCH(int, value);
    // This fixes the numbers of the enumerators themselves; the steps below only check that a
    // stored set comes back unchanged.
    QCOMPARE(types, value);

    DavCollection c;
    c.setContentTypes(DavCollection::ContentTypes(types));
    QCOMPARE(int(c.contentTypes()), value);
}

void tst_DavCollection::storedInVariant()
{
    const QVariant v = QVariant::fromValue(sample());
    // Checked first because value() returns a default-constructed collection when no conversion
    // exists, which would otherwise show only as differing fields.
    QVERIFY(v.canConvert<DavCollection>());
    compareFields(v.value<DavCollection>(), sample());
}

QTEST_GUILESS_MAIN(tst_DavCollection)

#include "tst_davcollection.moc"
