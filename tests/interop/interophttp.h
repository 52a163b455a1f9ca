#ifndef INTEROPHTTP_H
#define INTEROPHTTP_H

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QPair>
#include <QString>
#include <QUrl>

/**
 * Plain HTTP to a real server, past the library: the interop tests change
 * the server's data behind the library's back with it and look at what the
 * server holds. Requests are synchronous (a local event loop waits for the
 * answer). Basic credentials, when given, go with every request.
 */
class InteropHttp
{
public:
    struct Answer {
        /** The HTTP status; 0 when no answer came. */
        int status = 0;
        QByteArray body;
        /** The ETag header, quotes included; empty when absent. */
        QString etag;
        /** Transport failure text when no answer came. */
        QString failure;
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    InteropHttp(const QString &user, const QString &password);

    Answer send(const QByteArray &method, const QUrl &url, const QByteArray &body = QByteArray(),
                const Headers &headers = Headers());

    Answer get(const QUrl &url);
    /** PUT without precondition. */
    Answer put(const QUrl &url, const QByteArray &data, const QString &contentType);
    /** DELETE without precondition. */
    Answer del(const QUrl &url);
    Answer propfind(const QUrl &url, const QByteArray &depth, const QByteArray &body);
    Answer mkcalendar(const QUrl &url, const QString &displayName);
    /** Extended MKCOL (RFC 5689) of an address book. */
    Answer mkaddressbook(const QUrl &url, const QString &displayName);

private:
    QNetworkAccessManager m_manager;
    QByteArray m_authorization;
};

#endif
