#include "protocolinfo.h"

#include "messagecapture.h"

#include <QTest>

using namespace Velmor;

class tst_ProtocolInfo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void perProtocol_data();
    void perProtocol();
    void protocolByName_data();
    void protocolByName();
    void outsideTheEnumeration_data();
    void outsideTheEnumeration();
};

void tst_ProtocolInfo::perProtocol_data()
{
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("multiget");
    QTest::addColumn<QString>("homeSet");
    QTest::addColumn<QString>("homeSetNs");
    QTest::addColumn<QString>("contactsMimeType");

    QTest::newRow("caldav") << int(CalDav) << "CalDav" << true << "calendar-home-set" << "urn:ietf:params:xml:ns:caldav"
                            << "";
    QTest::newRow("carddav") << int(CardDav) << "CardDav" << true << "addressbook-home-set"
                             << "urn:ietf:params:xml:ns:carddav" << "text/vcard";
    QTest::newRow("groupdav") << int(GroupDav) << "GroupDav" << false << "" << "" << "text/x-vcard";
}

void tst_ProtocolInfo::perProtocol()
{
    QFETCH(int, protocol);
    QFETCH(QString, name);
    QFETCH(bool, multiget);
    QFETCH(QString, homeSet);
    QFETCH(QString, homeSetNs);
    QFETCH(QString, contactsMimeType);

    const auto p = static_cast<Protocol>(protocol);
    MessageCapture capture;
    QCOMPARE(ProtocolInfo::protocolName(p), name);
    QCOMPARE(int(ProtocolInfo::protocolByName(name)), protocol);
    QCOMPARE(ProtocolInfo::useMultiget(p), multiget);
    QCOMPARE(ProtocolInfo::principalHomeSet(p), homeSet);
    QCOMPARE(ProtocolInfo::principalHomeSetNS(p), homeSetNs);
    QCOMPARE(ProtocolInfo::contactsMimeType(p), contactsMimeType);
    QVERIFY(capture.messages().isEmpty());
}

void tst_ProtocolInfo::protocolByName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<QString>("diagnostic"); // empty: none

    QTest::newRow("groupdav-exact") << "GroupDav" << int(GroupDav) << "";
    QTest::newRow("carddav-exact") << "CardDav" << int(CardDav) << "";
    QTest::newRow("groupdav-lower-case") << "groupdav" << int(CalDav) << "Unexpected protocol name : \"groupdav\"";
    QTest::newRow("carddav-upper-case") << "CARDDAV" << int(CalDav) << "Unexpected protocol name : \"CARDDAV\"";
    QTest::newRow("rfc-spelling") << "CardDAV" << int(CalDav) << "Unexpected protocol name : \"CardDAV\"";
    QTest::newRow("trailing-blank") << "CardDav " << int(CalDav) << "Unexpected protocol name : \"CardDav \"";
    QTest::newRow("leading-blank") << " GroupDav" << int(CalDav) << "Unexpected protocol name : \" GroupDav\"";
    QTest::newRow("prefix-only") << "Card" << int(CalDav) << "Unexpected protocol name : \"Card\"";
    QTest::newRow("empty") << "" << int(CalDav) << "Unexpected protocol name : \"\"";
    QTest::newRow("quote-escaped") << "a\"b" << int(CalDav) << "Unexpected protocol name : \"a\\\"b\"";
}

void tst_ProtocolInfo::protocolByName()
{
    QFETCH(QString, name);
    QFETCH(int, protocol);
    QFETCH(QString, diagnostic);

    MessageCapture capture;
    QCOMPARE(int(ProtocolInfo::protocolByName(name)), protocol);
    const QStringList expected = diagnostic.isEmpty() ? QStringList() : QStringList{diagnostic};
    QCOMPARE(capture.texts(QStringLiteral("nalta.dav"), QtCriticalMsg), expected);
    QCOMPARE(capture.messages().size(), expected.size());
}

void tst_ProtocolInfo::outsideTheEnumeration_data()
{
    QTest::addColumn<int>("protocol");
    QTest::newRow("just-past-groupdav") << 3;
    QTest::newRow("minus-1") << -1;
}

void tst_ProtocolInfo::outsideTheEnumeration()
{
    QFETCH(int, protocol);
    const auto p = static_cast<Protocol>(protocol);

    MessageCapture capture;
    QCOMPARE(ProtocolInfo::protocolName(p), QString());
    QCOMPARE(ProtocolInfo::contactsMimeType(p), QString());
    // The fixed mappings do not ask the registry; the delegating ones do and
    // get no strategy.
    QVERIFY(capture.messages().isEmpty());
    QVERIFY(!ProtocolInfo::useMultiget(p));
    QCOMPARE(ProtocolInfo::principalHomeSet(p), QString());
    QCOMPARE(ProtocolInfo::principalHomeSetNS(p), QString());
    QCOMPARE(capture.texts(QStringLiteral("nalta.dav"), QtCriticalMsg).size(), 3);
}

QTEST_GUILESS_MAIN(tst_ProtocolInfo)

#include "tst_protocolinfo.moc"
