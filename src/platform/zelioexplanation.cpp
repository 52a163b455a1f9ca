/*
 * Turns an error body into one short line for display. serverExplanation() bounds the input and
 * picks a reader by media type, fromDavError() or firstLine(). Both give raw text or an empty
 * string, which cleaned() then makes presentable.
 */
#include "zelioexplanation_p.h"

#include <QStringList>
#include <QXmlStreamReader>

namespace ZelIO
{

namespace
{
/** Only the start of a body is read: an explanation is short. */
constexpr int MaxBodyRead = 16 * 1024;

const QString DavNamespace = QStringLiteral("DAV:");
const QString SabreNamespace = QStringLiteral("http://sabredav.org/ns");

QString cleaned(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const QChar::Category category = c.category();
        // Tested before the category, as these are control characters too: dropped, they would
        // join the words of "a\nb" into "ab".
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            result += QLatin1Char(' ');
        } else if (category != QChar::Other_Control && category != QChar::Other_Format) {
            result += c;
        }
    }
    result = result.simplified();
    if (result.size() > MaxExplanationLength) {
        // One place is kept for the ellipsis: 250 characters become 199 plus one.
        result = result.left(MaxExplanationLength - 1) + QChar(0x2026);
    }
    return result;
}

QString fromDavError(const QByteArray &body)
{
    QXmlStreamReader xml(body);
    if (!xml.readNextStartElement() || xml.namespaceUri() != DavNamespace || xml.name() != QLatin1String("error")) {
        return QString();
    }
    QStringList conditions;
    QString message;
    while (xml.readNextStartElement()) {
        if (xml.namespaceUri() == SabreNamespace) {
            // SabreDAV adds its version, the exception class and a message.
            if (xml.name() == QLatin1String("message")) {
                message = xml.readElementText(QXmlStreamReader::IncludeChildElements);
            } else {
                xml.skipCurrentElement();
            }
            continue;
        }
        conditions.append(xml.name().toString());
        // Skipping the subtree keeps the loop on the root's direct children, so nested elements
        // are not taken for conditions.
        xml.skipCurrentElement();
    }
    const QString text = message.trimmed().isEmpty() ? conditions.join(QStringLiteral(", ")) : message;
    // A body cut at MaxBodyRead ends early, so what was read before still counts; other XML errors
    // discard it all.
    return xml.hasError() && xml.error() != QXmlStreamReader::PrematureEndOfDocumentError ? QString() : text;
}

QString firstLine(const QByteArray &body)
{
    const QStringList lines = QString::fromUtf8(body).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (!line.trimmed().isEmpty()) {
            return line;
        }
    }
    return QString();
}
} // namespace

QString serverExplanation(const QByteArray &body, const QByteArray &contentType)
{
    const QByteArray start = body.left(MaxBodyRead);
    // Parameters and case are dropped: "Text/Plain; charset=utf-8" becomes "text/plain". An empty
    // value still splits into one element, as constFirst() needs.
    const QByteArray type = contentType.split(';').constFirst().trimmed().toLower();
    if (type == "application/xml" || type == "text/xml") {
        return cleaned(fromDavError(start));
    }
    if (type == "text/plain") {
        return cleaned(firstLine(start));
    }
    return QString();
}

} // namespace ZelIO
