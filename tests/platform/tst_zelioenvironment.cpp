// The transport's settings from the environment: VELMOR_TRANSFER_TIMEOUT_MS
// and VELMOR_CA_FILE are read once, when the transport is first used, so
// this runs in its own process with the variables set before that.

#include "scriptedhttpserver.h"
#include "testcertificate.h"
#include "zeliostoredtransferjob.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

class tst_ZelIOEnvironment : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QSslKey m_key;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(makeTestCertificate(m_dir.path(), &m_certificate, &m_key));
        qputenv("VELMOR_CA_FILE", QFile::encodeName(m_dir.filePath(QStringLiteral("cert.pem"))));
        qputenv("VELMOR_TRANSFER_TIMEOUT_MS", "4321");
    }

    void transferTimeoutFromEnvironment()
    {
        QCOMPARE(ZelIO::transferTimeout(), 4321);
        ZelIO::setTransferTimeout(700);
        QCOMPARE(ZelIO::transferTimeout(), 700);
    }

    void caFileFromEnvironmentTrusted()
    {
        ScriptedHttpServer server;
        QVERIFY(server.listenTls(m_certificate, m_key));
        server.expect("GET", QStringLiteral("/secure"), ScriptedHttpServer::status(200, "trusted"));

        ZelIO::StoredTransferJob *job = ZelIO::storedGet(server.url(QStringLiteral("/secure")), ZelIO::Reload, ZelIO::HideProgressInfo);
        int error = -1;
        QByteArray data;
        connect(job, &ZelJob::result, this, [&](ZelJob *finished) {
            error = finished->error();
            data = static_cast<ZelIO::StoredTransferJob *>(finished)->data();
        });
        QSignalSpy spy(job, &ZelJob::result);
        QVERIFY(spy.wait());
        QCOMPARE(error, 0);
        QCOMPARE(data, QByteArray("trusted"));
        QVERIFY(server.allExpectationsMet());
    }
};

QTEST_GUILESS_MAIN(tst_ZelIOEnvironment)

#include "tst_zelioenvironment.moc"
