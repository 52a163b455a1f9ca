#include "davresponse_p.h"

#include "davnamespaces_p.h"
#include "utils.h"

#include <QDomDocument>
#include <QDomNodeList>

namespace Velmor
{
namespace DavResponse
{

QDomElement successfulPropstat(const QDomElement &response)
{
    // Servers put the properties they found in a block with a 200 status and
    // the missing ones in a 404 block (RFC 4918 §9.1); some send several
    // 200 blocks, and the last one wins.
    QDomElement chosen;
    const QDomNodeList propstats = response.elementsByTagNameNS(Ns::dav(), QStringLiteral("propstat"));
    for (int i = 0; i < propstats.count(); ++i) {
        const QDomElement propstat = propstats.item(i).toElement();
        const QDomElement status = Utils::firstChildElementNS(propstat, Ns::dav(), QStringLiteral("status"));
        if (status.text().contains(QLatin1String("200"))) {
            chosen = propstat;
        }
    }
    return chosen;
}

QUrl urlFromHref(const QUrl &base, const QString &href)
{
    // Quirk: pretty-printing servers leave blanks and line breaks around the
    // href text; they are never part of the reference.
    const QString text = href.trimmed();
    if (text.startsWith(QLatin1Char('/'))) {
        QUrl url = base;
        url.setPath(text, QUrl::TolerantMode);
        return url;
    }
    const QUrl reference(text, QUrl::TolerantMode);
    if (reference.isRelative()) {
        return base.resolved(reference);
    }
    return reference;
}

QUrl withUserInfoOf(const QUrl &url, const QUrl &credentials)
{
    QUrl result = url;
    result.setUserInfo(QString());
    const QString userName = credentials.userName(QUrl::FullyDecoded);
    const QString password = credentials.password(QUrl::FullyDecoded);
    if (!userName.isEmpty()) {
        result.setUserName(userName, QUrl::DecodedMode);
    }
    if (!password.isEmpty()) {
        result.setPassword(password, QUrl::DecodedMode);
    }
    return result;
}

void forEachResponse(const QByteArray &body, const std::function<void(const QDomElement &response)> &visit)
{
    QDomDocument document;
    if (!document.setContent(body, true)) {
        return;
    }
    const QString davNs = Ns::dav();
    const QString responseName = QStringLiteral("response");
    for (QDomElement response = Utils::firstChildElementNS(document.documentElement(), davNs, responseName); !response.isNull();
         response = Utils::nextSiblingElementNS(response, davNs, responseName)) {
        visit(response);
    }
}

} // namespace DavResponse
} // namespace Velmor
