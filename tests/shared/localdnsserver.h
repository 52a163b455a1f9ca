#ifndef LOCALDNSSERVER_H
#define LOCALDNSSERVER_H

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QTest>
#include <QString>
#include <QVector>

class QUdpSocket;

/**
 * A DNS responder for the tests on 127.0.0.1 (or another loopback address),
 * port 53 over UDP (RFC 1035 §4), answering SRV (RFC 2782) and TXT queries
 * from a table; any other name or type gets NXDOMAIN. Every question is
 * recorded.
 *
 * QDnsLookup of Qt 5 asks a chosen name server on port 53 only, so the
 * responder needs that port: it is bound as root (as the tests and CI run);
 * listen() waits for it a while when another test process holds it, and
 * fails when it cannot be had.
 */
class LocalDnsServer : public QObject
{
    Q_OBJECT
public:
    struct Srv {
        quint16 priority = 0;
        quint16 weight = 0;
        quint16 port = 0;
        /** The target host name; "." for "not offered". */
        QString target;
    };
    struct Question {
        QString name;
        /** The record type: 33 for SRV, 16 for TXT. */
        quint16 type = 0;
    };

    explicit LocalDnsServer(QObject *parent = nullptr);
    ~LocalDnsServer() override;

    /** Binds @p address, port 53; false (with the reason in errorString()) when the port cannot be had. */
    bool listen(const QHostAddress &address = LocalDnsServer::address());
    QString errorString() const;
    /** 127.0.0.1, for QDnsLookup::setNameserver(). */
    static QHostAddress address();
    /**
     * The name server that the system resolver (getaddrinfo, and QDnsLookup
     * without a name server of its own) asks, when every "nameserver" line
     * of /etc/resolv.conf (resolv.conf(5)) is on loopback, as under
     * tests/shared/loopback-resolver; else a null address, with
     * @p skipReason set to why the loopback resolver could not be had here
     * (no root), or left empty when the test runs outside it.
     */
    static QHostAddress systemResolver(QString *skipReason);

    void addSrv(const QString &name, const Srv &record);
    /** One TXT record of @p name made of the character strings @p strings. */
    void addTxt(const QString &name, const QList<QByteArray> &strings);

    QVector<Question> questions() const;

private:
    void readQueries();
    QByteArray answer(const QByteArray &query);

    QUdpSocket *m_socket = nullptr;
    QString m_error;
    QMap<QString, QVector<Srv>> m_srv;
    QMap<QString, QVector<QList<QByteArray>>> m_txt;
    QVector<Question> m_questions;
};

/**
 * In a test function: makes the LocalDnsServer @p dns listen where the
 * system resolver asks (LocalDnsServer::systemResolver()), so that the host
 * names the test looks up are answered here and by nothing off the machine.
 * Skips the test where the loopback resolver or port 53 cannot be had (no
 * root), and fails it where the system resolver asks off loopback.
 */
#define VELMOR_LISTEN_AS_SYSTEM_RESOLVER(dns)                                                                                                   \
    do {                                                                                                                                      \
        QString reason_;                                                                                                                      \
        const QHostAddress resolver_ = LocalDnsServer::systemResolver(&reason_);                                                             \
        if (resolver_.isNull()) {                                                                                                             \
            if (!reason_.isEmpty()) {                                                                                                         \
                QSKIP(qPrintable(QStringLiteral("the system resolver is not on loopback: %1").arg(reason_)));                                 \
            }                                                                                                                                 \
            QFAIL("the system resolver asks a name server off loopback (/etc/resolv.conf): run this test under "                              \
                  "tests/shared/loopback-resolver, as ctest does");                                                                           \
        }                                                                                                                                     \
        if (!(dns).listen(resolver_)) {                                                                                                       \
            QSKIP(qPrintable(QStringLiteral("the DNS responder needs port 53 (root): %1").arg((dns).errorString())));                        \
        }                                                                                                                                     \
    } while (false)

#endif
