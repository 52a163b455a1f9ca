#include "davresponse_p.h"

#include "davnamespaces_p.h"
#include "utf8xmlreader_p.h"
#include "utils.h"

#include <QBuffer>
#include <QDomDocument>
#include <QTextCodec>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>

namespace Velmor
{
namespace DavResponse
{

QDomElement successfulPropstat(const QDomElement &response)
{
    return successfulPropstatOf(DomResponseElement(response)).element();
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

QUrl withUserInfoOf(QUrl url, const QUrl &credentials)
{
    return withUserInfo(std::move(url), credentials.userName(QUrl::FullyDecoded), credentials.password(QUrl::FullyDecoded));
}

QUrl withUserInfo(QUrl url, const QString &userName, const QString &password)
{
    // In place: a URL that nothing else shares is not copied, and the
    // user name and password are shared with the caller's strings.
    url.setUserInfo(QString());
    if (!userName.isEmpty()) {
        url.setUserName(userName, QUrl::DecodedMode);
    }
    if (!password.isEmpty()) {
        url.setPassword(password, QUrl::DecodedMode);
    }
    return url;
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

namespace
{

/**
 * @p body with every carriage return in the character data of its root
 * element written so that an XML parser keeps it. XML 1.0 §2.11 has the
 * parser turn CR LF into LF, but item data (iCalendar, vCard) need their
 * CR LF line ends, and servers send them raw. In text a CR becomes "&#13;";
 * a CDATA section cannot hold a reference, so it is split there and the CR
 * stands between the halves as the instruction ResponseTree reads as one.
 * Markup, comments and the prolog (where a reference is not allowed) stay
 * as they are.
 */
QByteArray withCarriageReturnsKept(const QByteArray &body)
{
    const char *const begin = body.constData();
    const char *const end = begin + body.size();
    if (!std::memchr(begin, '\r', size_t(body.size()))) {
        return body;
    }
    QByteArray kept;
    kept.reserve(body.size() + body.size() / 8);
    auto find = [end](const char *from, const char *what) {
        const char *at = std::search(from, end, what, what + std::strlen(what));
        return at == end ? end : at + std::strlen(what);
    };
    auto copyReplacing = [&kept](const char *from, const char *to, const char *replacement) {
        while (from < to) {
            const char *cr = static_cast<const char *>(std::memchr(from, '\r', size_t(to - from)));
            const char *stop = cr ? cr : to;
            kept.append(from, int(stop - from));
            if (!cr) {
                break;
            }
            kept.append(replacement);
            from = cr + 1;
        }
    };
    int depth = 0;
    const char *pos = begin;
    while (pos < end) {
        const char *markup = static_cast<const char *>(std::memchr(pos, '<', size_t(end - pos)));
        if (!markup) {
            markup = end;
        }
        if (depth > 0) {
            copyReplacing(pos, markup, "&#13;");
        } else {
            kept.append(pos, int(markup - pos));
        }
        if (markup == end) {
            break;
        }
        const char *next;
        auto startsWith = [markup, end](const char *prefix) {
            const size_t length = std::strlen(prefix);
            return size_t(end - markup) >= length && std::memcmp(markup, prefix, length) == 0;
        };
        if (startsWith("<![CDATA[")) {
            next = find(markup + 9, "]]>");
            if (depth > 0) {
                copyReplacing(markup, next, "]]><?" VELMOR_CR_INSTRUCTION "?><![CDATA[");
            } else {
                kept.append(markup, int(next - markup));
            }
        } else {
            if (startsWith("<!--")) {
                next = find(markup + 4, "-->");
            } else if (startsWith("<?")) {
                next = find(markup + 2, "?>");
            } else {
                // A tag: attribute values may hold ">" in quotes.
                char quote = 0;
                next = markup + 1;
                for (; next < end; ++next) {
                    if (quote) {
                        quote = *next == quote ? 0 : quote;
                    } else if (*next == '"' || *next == '\'') {
                        quote = *next;
                    } else if (*next == '>') {
                        break;
                    }
                }
                if (next < end) {
                    if (markup[1] == '/') {
                        --depth;
                    } else if (markup[1] != '!' && next[-1] != '/') {
                        ++depth;
                    }
                    ++next;
                }
            }
            kept.append(markup, int(next - markup));
        }
        pos = next;
    }
    return kept;
}

/**
 * Reads the DAV:response children of the root element that @p reader
 * reads into trees and hands each to @p visit; the other elements are only
 * read past. False when the reader meets an error.
 */
template<typename Reader>
bool readResponses(Reader *reader, const std::function<void(const ResponseTree::Element &response)> &visit)
{
    const QString davNs = Ns::dav();
    const QString responseName = QStringLiteral("response");
    ResponseTree tree;
    int depth = 0;
    while (!reader->atEnd()) {
        switch (reader->readNext()) {
        case QXmlStreamReader::StartElement:
            if (depth == 1 && reader->name() == responseName && reader->namespaceUri() == davNs) {
                if (!tree.read(reader)) {
                    return false;
                }
                visit(tree.root());
            } else {
                ++depth;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        default:
            break;
        }
    }
    return !reader->hasError();
}

} // namespace

bool forEachFastResponse(const QByteArray &body, const std::function<void(const ResponseTree::Element &response)> &visit)
{
    // The reader itself refuses what isSafeToParse() would, and keeps the
    // carriage returns in character data as they are.
    Utf8XmlReader reader(body);
    return readResponses(&reader, visit);
}

bool forEachResponse(const QByteArray &body, const std::function<void(const ResponseTree::Element &response)> &visit)
{
    if (!isSafeToParse(body)) {
        return false;
    }
    // A pull parser walks the answer once; only the response at hand is
    // kept as a tree. A listing or multiget answer as a DOM costs about
    // ten times its own size, and these answers are the largest there are.
    // Through a device the reader decodes a few kilobytes at a time; handed
    // the bytes, it would decode the whole answer into one growing string.
    QByteArray kept = withCarriageReturnsKept(body);
    QBuffer device(&kept);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&device);
    return readResponses(&reader, visit);
}

bool forEachDomResponse(const QByteArray &body, const std::function<void(const DomResponseElement &response)> &visit)
{
    QDomDocument document;
    if (!parseDocument(body, &document)) {
        return false;
    }
    const QString davNs = Ns::dav();
    const QString responseName = QStringLiteral("response");
    for (QDomElement response = Utils::firstChildElementNS(document.documentElement(), davNs, responseName); !response.isNull();
         response = Utils::nextSiblingElementNS(response, davNs, responseName)) {
        visit(DomResponseElement(response));
    }
    return true;
}

} // namespace DavResponse
} // namespace Velmor
