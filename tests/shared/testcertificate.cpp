/*
 * Gives tests a certificate and private key for TLS on the loopback address. The openssl command
 * line tool writes both PEM files on the first successful call for a directory; later calls with
 * that directory skip it and just parse what is there.
 */
#include "testcertificate.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>

bool makeTestCertificate(const QString &directory, QSslCertificate *certificate, QSslKey *key)
{
    const QDir dir(directory);
    const QString certFile = dir.filePath(QStringLiteral("cert.pem"));
    const QString keyFile = dir.filePath(QStringLiteral("key.pem"));
    if (!QFile::exists(certFile)) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                       QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost"),
                       QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"), certFile});
        // waitForFinished() is false when openssl cannot be started as well as after 60 seconds,
        // so the exit status and code count only once it has finished.
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
            qWarning() << "openssl failed:" << openssl.errorString() << openssl.readAllStandardError();
            return false;
        }
    }
    const auto certificates = QSslCertificate::fromPath(certFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    QFile keyData(keyFile);
    // The output parameters are still untouched when this returns.
    if (certificates.isEmpty() || !keyData.open(QIODevice::ReadOnly)) {
        return false;
    }
    *certificate = certificates.first();
    *key = QSslKey(&keyData, QSsl::Rsa, QSsl::Pem);
    return !key->isNull();
}
