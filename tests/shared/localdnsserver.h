#ifndef LOCALDNSSERVER_H
#define LOCALDNSSERVER_H

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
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

#endif
