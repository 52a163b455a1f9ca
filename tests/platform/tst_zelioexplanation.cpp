#include "zelioexplanation_p.h"

#include <QTest>

class tst_ZelIOExplanation : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void explanation_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("expected");

        // RFC 4791 §5.3.2.1 preconditions, as CalDAV servers send them.
        QTest::newRow("dav-error-precondition")
            << QByteArray("<?xml version=\"1.0\"?>\n<D:error xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><C:valid-calendar-data/></D:error>")
            << QByteArray("application/xml; charset=utf-8") << "valid-calendar-data";
        QTest::newRow("dav-error-two-conditions")
            << QByteArray("<error xmlns=\"DAV:\"><no-uid-conflict xmlns=\"urn:ietf:params:xml:ns:caldav\"><href>/a.ics</href></no-uid-conflict>"
                          "<need-privileges/></error>")
            << QByteArray("text/xml") << "no-uid-conflict, need-privileges";
        QTest::newRow("sabredav-message")
            << QByteArray("<d:error xmlns:d=\"DAV:\" xmlns:s=\"http://sabredav.org/ns\"><s:sabredav-version>4.4.0</s:sabredav-version>"
                          "<s:exception>Sabre\\DAV\\Exception\\BadRequest</s:exception><s:message>Calendar objects must have a VERSION property</s:message>"
                          "</d:error>")
            << QByteArray("application/xml; charset=utf-8") << "Calendar objects must have a VERSION property";
        QTest::newRow("xml-not-dav-error") << QByteArray("<multistatus xmlns=\"DAV:\"/>") << QByteArray("application/xml") << QString();
        QTest::newRow("xml-broken") << QByteArray("<D:error xmlns:D=\"DAV:\"><D:a></D:b></D:error>") << QByteArray("application/xml") << QString();
        QTest::newRow("plain-first-line") << QByteArray("\n  \nQuota exceeded\nsecond line\n") << QByteArray("text/plain; charset=utf-8") << "Quota exceeded";
        QTest::newRow("plain-control-characters") << QByteArray("bad \x1b[31mred\x1b[0m \xe2\x80\xae" "desrever\tand\x7f done")
                                                  << QByteArray("text/plain") << "bad [31mred[0m desrever and done";
        QTest::newRow("html-never") << QByteArray("<html><body><h1>400 Bad Request</h1></body></html>") << QByteArray("text/html") << QString();
        QTest::newRow("no-type") << QByteArray("something") << QByteArray() << QString();
        QTest::newRow("empty-plain") << QByteArray() << QByteArray("text/plain") << QString();
        const QString limit = QString(QLatin1Char('x')).repeated(199) + QChar(0x2026);
        QTest::newRow("long-plain-bounded") << QByteArray(5000, 'x') << QByteArray("text/plain") << limit;
        QTest::newRow("exactly-the-limit") << QByteArray(200, 'y') << QByteArray("text/plain") << QString(QLatin1Char('y')).repeated(200);
    }

    void explanation()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, expected);
        QCOMPARE(ZelIO::serverExplanation(body, contentType), expected);
    }
};

QTEST_GUILESS_MAIN(tst_ZelIOExplanation)
#include "tst_zelioexplanation.moc"
