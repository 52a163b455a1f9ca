#include "davresponse_p.h"

#include "davnamespaces_p.h"
#include "utils.h"

#include <QDomDocument>
#include <QDomNodeList>
#include <QTextCodec>

#include <cstring>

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

namespace
{

/**
 * @p body in an encoding in which every ASCII character is one byte of its
 * own, so that markup can be found bytewise: the body itself, or UTF-16 or
 * UTF-32 transcoded to UTF-8. Null when the encoding is not recognised.
 */
QByteArray asciiCompatible(const QByteArray &body)
{
    // XML 1.0 Appendix F: the byte order mark, or the zero bytes around the
    // first "<", tell the wide encodings apart from the others.
    if (body.size() < 4 || (body.at(0) != 0 && body.at(1) != 0 && body.at(2) != 0 && body.at(3) != 0
                            && !body.startsWith("\xFE\xFF") && !body.startsWith("\xFF\xFE"))) {
        return body;
    }
    const char *name = nullptr;
    if (body.startsWith(QByteArray("\0\0\xFE\xFF", 4)) || body.startsWith(QByteArray("\0\0\0<", 4))) {
        name = "UTF-32BE";
    } else if (body.startsWith(QByteArray("\xFF\xFE\0\0", 4)) || body.startsWith(QByteArray("<\0\0\0", 4))) {
        name = "UTF-32LE";
    } else if (body.startsWith("\xFE\xFF") || body.startsWith(QByteArray("\0<", 2))) {
        name = "UTF-16BE";
    } else if (body.startsWith("\xFF\xFE") || body.startsWith(QByteArray("<\0", 2))) {
        name = "UTF-16LE";
    }
    QTextCodec *codec = name ? QTextCodec::codecForName(name) : nullptr;
    return codec ? codec->toUnicode(body).toUtf8() : QByteArray();
}

} // namespace

bool isSafeToParse(const QByteArray &body)
{
    const QByteArray text = asciiCompatible(body);
    if (text.isNull() && !body.isNull()) {
        return false;
    }
    // Read through raw pointers: the answer is walked once, at memchr speed
    // over character data. The buffer of a QByteArray ends with a '\0', so a
    // prefix comparison near its end stops there.
    const char *const begin = text.constData();
    const char *const end = begin + text.size();
    // What a piece of markup ends with; an unterminated one runs to the end
    // of the body, where nothing more can hide.
    auto skipPast = [&text, begin, end](const char *from, const char *terminator) {
        const int at = text.indexOf(terminator, int(from - begin));
        return at < 0 ? end : begin + at + qstrlen(terminator);
    };
    auto startsWith = [](const char *at, const char *prefix) {
        return std::strncmp(at, prefix, std::strlen(prefix)) == 0;
    };
    int depth = 0;
    const char *pos = begin;
    while (pos < end && (pos = static_cast<const char *>(std::memchr(pos, '<', size_t(end - pos))))) {
        if (startsWith(pos, "<!--")) {
            pos = skipPast(pos + 4, "-->");
        } else if (startsWith(pos, "<![CDATA[")) {
            pos = skipPast(pos + 9, "]]>");
        } else if (startsWith(pos, "<?")) {
            pos = skipPast(pos + 2, "?>");
        } else if (startsWith(pos, "<!")) {
            // Outside a DTD only comments and CDATA begin so: this is one.
            return false;
        } else if (startsWith(pos, "</")) {
            --depth;
            pos = skipPast(pos + 2, ">");
        } else {
            // A start tag: attribute values may hold ">" and "=" in quotes.
            int attributes = 0;
            char quote = 0;
            const char *i = pos + 1;
            for (; i < end; ++i) {
                const char c = *i;
                if (quote) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '=') {
                    ++attributes;
                } else if (c == '>') {
                    break;
                }
            }
            if (attributes > maxAttributes()) {
                return false;
            }
            if (i < end && *(i - 1) != '/' && ++depth > maxElementDepth()) {
                return false;
            }
            pos = i < end ? i + 1 : end;
        }
    }
    return true;
}

bool parseDocument(const QByteArray &body, QDomDocument *document)
{
    if (!isSafeToParse(body)) {
        *document = QDomDocument();
        return false;
    }
    return document->setContent(body, true);
}

void forEachResponse(const QByteArray &body, const std::function<void(const QDomElement &response)> &visit)
{
    QDomDocument document;
    if (!parseDocument(body, &document)) {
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
