#ifndef TESTCERTIFICATE_H
#define TESTCERTIFICATE_H

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

/**
 * A self-signed certificate for 127.0.0.1 and localhost with its RSA key,
 * made with the openssl command in @p directory (cert.pem, key.pem) unless
 * it is there already. Returns false when openssl failed.
 */
bool makeTestCertificate(const QString &directory, QSslCertificate *certificate, QSslKey *key);

#endif
