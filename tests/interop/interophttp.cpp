/*
 * Sends one HTTP request at a time and blocks in a local event loop until the reply finishes or a
 * timer fires, then packs status, body, ETag and failure text into an Answer. The verb methods
 * only build a body and headers and all go through send(), which adds the credentials prepared in
 * the constructor. Redirects are not followed, so the caller sees a 3xx itself.
 */
#include "interophttp.h"

#include "davnamespaces_p.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

using namespace Velmor;

namespace
{
// A server that does not answer in this time has hung; the test fails on
// the missing answer instead of waiting for ever.
constexpr int AnswerTimeoutMs = 60000;
}

InteropHttp::InteropHttp(const QString &user, const QString &password)
{
    // An empty user leaves m_authorization empty, and send() then adds no header. User "u" with
    // password "p" gives "Basic dTpw".
    if (!user.isEmpty()) {
        m_authorization = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    }
}

InteropHttp::Answer InteropHttp::send(const QByteArray &method, const QUrl &url, const QByteArray &body,
                                      const Headers &headers)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!m_authorization.isEmpty()) {
        request.setRawHeader("Authorization", m_authorization);
    }
    // Set after the credentials, so a header of the same name from the caller replaces them.
    for (const auto &header : headers) {
        request.setRawHeader(header.first, header.second);
    }
    QNetworkReply *reply = m_manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(AnswerTimeoutMs);
    loop.exec();

    Answer answer;
    // Either signal ends the loop; an unfinished reply means the timer fired first. The status
    // stays 0, and toDisplayString() keeps a password out of the message.
    if (!reply->isFinished()) {
        reply->abort();
        answer.failure = QStringLiteral("no answer to %1 %2").arg(QString::fromLatin1(method), url.toDisplayString());
    } else {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
        answer.etag = QString::fromUtf8(reply->rawHeader("ETag"));
        // No status means the exchange broke below HTTP. A 404 or 500 has one, so failure stays
        // empty and the caller judges by the status.
        if (answer.status == 0) {
            answer.failure = reply->errorString();
        }
    }
    reply->deleteLater();
    return answer;
}

InteropHttp::Answer InteropHttp::get(const QUrl &url)
{
    return send("GET", url);
}

InteropHttp::Answer InteropHttp::put(const QUrl &url, const QByteArray &data, const QString &contentType)
{
    return send("PUT", url, data, {{"Content-Type", contentType.toUtf8()}});
}

InteropHttp::Answer InteropHttp::del(const QUrl &url)
{
    return send("DELETE", url);
}

InteropHttp::Answer InteropHttp::propfind(const QUrl &url, const QByteArray &depth, const QByteArray &body)
{
    return send("PROPFIND", url, body, {{"Depth", depth}, {"Content-Type", "application/xml; charset=utf-8"}});
}

InteropHttp::Answer InteropHttp::mkcalendar(const QUrl &url, const QString &displayName)
{
    // Escaping keeps a name such as "a<b" from breaking the XML, and filling all three places in
    // one arg() call keeps a "%1" inside the name from being replaced.
    const QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                        "<C:mkcalendar xmlns:D=\"%1\" xmlns:C=\"%2\"><D:set><D:prop>"
                                        "<D:displayname>%3</D:displayname>"
                                        "</D:prop></D:set></C:mkcalendar>\n")
                             .arg(Ns::dav(), Ns::caldav(), displayName.toHtmlEscaped());
    return send("MKCALENDAR", url, body.toUtf8(), {{"Content-Type", "application/xml; charset=utf-8"}});
}

InteropHttp::Answer InteropHttp::mkaddressbook(const QUrl &url, const QString &displayName)
{
    // MKCOL by itself makes a plain collection, so the resource type has to be spelled out here.
    const QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                        "<D:mkcol xmlns:D=\"%1\" xmlns:CR=\"%2\"><D:set><D:prop>"
                                        "<D:resourcetype><D:collection/><CR:addressbook/></D:resourcetype>"
                                        "<D:displayname>%3</D:displayname>"
                                        "</D:prop></D:set></D:mkcol>\n")
                             .arg(Ns::dav(), Ns::carddav(), displayName.toHtmlEscaped());
    return send("MKCOL", url, body.toUtf8(), {{"Content-Type", "application/xml; charset=utf-8"}});
}
