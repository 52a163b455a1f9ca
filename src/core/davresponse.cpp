#include "davresponse_p.h"

#include "davnamespaces_p.h"
#include "markupscanner_p.h"
#include "utils.h"

#include <QBuffer>
#include <QDomDocument>
#include <QtEndian>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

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

namespace
{

/**
 * The code units of @p body, @p width bytes each in the byte order named by
 * @p bigEndian, in host order for QString::fromUtf16() and fromUcs4(), which
 * drop a leading byte order mark as a decoder does. Bytes left over after the
 * last whole unit become U+FFFD.
 */
template<typename Unit>
QByteArray wideToUtf8(const QByteArray &body, bool bigEndian)
{
    // Qt 5 swaps the bytes of integers only.
    using Word = std::conditional_t<sizeof(Unit) == 2, quint16, quint32>;
    const int count = body.size() / int(sizeof(Unit));
    std::vector<Unit> units(size_t(count) + 1);
    const uchar *bytes = reinterpret_cast<const uchar *>(body.constData());
    for (int i = 0; i < count; ++i) {
        const uchar *at = bytes + i * sizeof(Unit);
        units[size_t(i)] = Unit(bigEndian ? qFromBigEndian<Word>(at) : qFromLittleEndian<Word>(at));
    }
    QString text;
    if constexpr (sizeof(Unit) == 2) {
        text = QString::fromUtf16(units.data(), count);
    } else {
        text = QString::fromUcs4(units.data(), count);
    }
    if (body.size() % int(sizeof(Unit)) != 0) {
        text.append(QChar::ReplacementCharacter);
    }
    return text.toUtf8();
}

/**
 * @p body in an encoding in which every ASCII character is one byte of its
 * own, so that markup can be found bytewise: the body itself, or UTF-16 or
 * UTF-32 transcoded to UTF-8. Null when the encoding is not recognised.
 */
/** Whether @p body is in an encoding in which every ASCII character is one byte of its own. */
bool isNarrowEncoded(const QByteArray &body)
{
    // XML 1.0 Appendix F: the byte order mark, or the zero bytes around the
    // first "<", tell the wide encodings apart from the others.
    return body.size() < 4
        || (body.at(0) != 0 && body.at(1) != 0 && body.at(2) != 0 && body.at(3) != 0 && !body.startsWith("\xFE\xFF")
            && !body.startsWith("\xFF\xFE"));
}

QByteArray asciiCompatible(const QByteArray &body)
{
    if (isNarrowEncoded(body)) {
        return body;
    }
    if (body.startsWith(QByteArray("\0\0\xFE\xFF", 4)) || body.startsWith(QByteArray("\0\0\0<", 4))) {
        return wideToUtf8<char32_t>(body, true);
    }
    if (body.startsWith(QByteArray("\xFF\xFE\0\0", 4)) || body.startsWith(QByteArray("<\0\0\0", 4))) {
        return wideToUtf8<char32_t>(body, false);
    }
    if (body.startsWith("\xFE\xFF") || body.startsWith(QByteArray("\0<", 2))) {
        return wideToUtf8<char16_t>(body, true);
    }
    if (body.startsWith("\xFF\xFE") || body.startsWith(QByteArray("<\0", 2))) {
        return wideToUtf8<char16_t>(body, false);
    }
    return QByteArray();
}


} // namespace

bool isSafeToParse(const QByteArray &body)
{
    const QByteArray text = asciiCompatible(body);
    if (text.isNull() && !body.isNull()) {
        return false;
    }
    MarkupScanner scanner(text.constData(), text.constData() + text.size());
    MarkupScanner::Piece piece;
    while (scanner.next(&piece)) {
        if (!isSafePiece(piece, scanner.depth())) {
            return false;
        }
    }
    return true;
}

bool isSafePiece(const MarkupScanner::Piece &piece, int depth)
{
    switch (piece.kind) {
    case MarkupScanner::Declaration:
        return false;
    case MarkupScanner::StartTag:
    case MarkupScanner::EmptyElementTag:
        return piece.attributes <= maxAttributes() && depth <= maxElementDepth();
    default:
        return true;
    }
}

void appendKeepingCarriageReturns(QByteArray *kept, const MarkupScanner::Piece &piece, int depth)
{
    auto copyReplacing = [kept](const char *from, const char *to, const char *replacement) {
        while (from < to) {
            const char *cr = static_cast<const char *>(std::memchr(from, '\r', size_t(to - from)));
            const char *stop = cr ? cr : to;
            kept->append(from, int(stop - from));
            if (!cr) {
                break;
            }
            kept->append(replacement);
            from = cr + 1;
        }
    };
    if (piece.kind == MarkupScanner::Text && depth > 0) {
        copyReplacing(piece.begin, piece.end, "&#13;");
    } else if (piece.kind == MarkupScanner::CData && depth > 0) {
        copyReplacing(piece.begin, piece.end, "]]><?" VELMOR_CR_INSTRUCTION "?><![CDATA[");
    } else {
        kept->append(piece.begin, int(piece.end - piece.begin));
    }
}

void appendKeepingLineEnds(QByteArray *kept, const MarkupScanner::Piece &piece, int depth)
{
    const char *const begin = piece.begin;
    const char *const end = piece.end;
    const size_t size = size_t(end - begin);
    const char *cr = piece.kind == MarkupScanner::Text && depth > 0 ? static_cast<const char *>(std::memchr(begin, '\r', size)) : nullptr;
    if (!cr) {
        appendKeepingCarriageReturns(kept, piece, depth);
        return;
    }
    const bool blank = std::all_of(begin, end, [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    });
    if (blank) {
        kept->append(begin, int(size));
        return;
    }
    // A reference could stand for a CR or an LF of its own, which the LFs
    // given their CR back must not include.
    const bool hasCharacterReference = [begin, end]() {
        for (const char *at = begin; (at = static_cast<const char *>(std::memchr(at, '&', size_t(end - at)))); ++at) {
            if (at + 1 < end && at[1] == '#') {
                return true;
            }
        }
        return false;
    }();
    int crs = 0;
    for (const char *at = cr; at; at = static_cast<const char *>(std::memchr(at + 1, '\r', size_t(end - at - 1)))) {
        if (at + 1 == end || at[1] != '\n') {
            crs = -1;
            break;
        }
        ++crs;
    }
    if (hasCharacterReference || crs < 0 || std::count(begin, end, '\n') != crs) {
        appendKeepingCarriageReturns(kept, piece, depth);
        return;
    }
    kept->append("<?" VELMOR_CRLF_INSTRUCTION "?>");
    for (const char *from = begin; from < end;) {
        const char *next = static_cast<const char *>(std::memchr(from, '\r', size_t(end - from)));
        const char *stop = next ? next : end;
        kept->append(from, int(stop - from));
        from = stop + 1;
    }
}

namespace
{

typedef void (*AppendPiece)(QByteArray *kept, const MarkupScanner::Piece &piece, int depth);

/**
 * @p body with every carriage return in the character data of its root
 * element written so that the reader keeps it, by @p append
 * (appendKeepingCarriageReturns() for the DOM, appendKeepingLineEnds() for
 * ResponseTree), into @p kept; false when isSafeToParse() refuses the body.
 * A body in a narrow encoding (all that servers send) is checked and
 * rewritten in one pass.
 */
bool keptIfSafe(const QByteArray &body, AppendPiece append, QByteArray *kept)
{
    // The checks read a wide encoding transcoded, in a pass of their own.
    const bool narrow = isNarrowEncoded(body);
    if (!narrow && !isSafeToParse(body)) {
        return false;
    }
    const char *const begin = body.constData();
    const char *const end = begin + body.size();
    const bool keepCrs = std::memchr(begin, '\r', size_t(body.size()));
    if (!narrow && !keepCrs) {
        *kept = body;
        return true;
    }
    QByteArray rewritten;
    if (keepCrs) {
        rewritten.reserve(body.size() + body.size() / 8);
    }
    MarkupScanner scanner(begin, end);
    MarkupScanner::Piece piece;
    const char *unchangedFrom = begin;
    while (scanner.next(&piece)) {
        if (narrow && !isSafePiece(piece, scanner.depth())) {
            return false;
        }
        if (keepCrs && !isKeptAsItIs(piece, scanner.depth())) {
            rewritten.append(unchangedFrom, int(piece.begin - unchangedFrom));
            append(&rewritten, piece, scanner.depth());
            unchangedFrom = piece.end;
        }
    }
    if (!keepCrs) {
        *kept = body;
        return true;
    }
    rewritten.append(unchangedFrom, int(end - unchangedFrom));
    *kept = rewritten;
    return true;
}

/**
 * Joins the CDATA halves that keptIfSafe() made around each
 * carriage return below @p parent back into one section holding the CR, so
 * that the document has the nodes of the answer as it came. Nesting is
 * bounded by maxElementDepth().
 */
void joinCarriageReturnSections(QDomNode parent)
{
    const QString instruction = QStringLiteral(VELMOR_CR_INSTRUCTION);
    QDomNode child = parent.firstChild();
    while (!child.isNull()) {
        if (child.isElement()) {
            joinCarriageReturnSections(child);
        }
        if (!child.isProcessingInstruction() || child.nodeName() != instruction) {
            child = child.nextSibling();
            continue;
        }
        QDomNode previous = child.previousSibling();
        QDomCDATASection section;
        if (previous.isCDATASection()) {
            section = previous.toCDATASection();
        } else {
            section = parent.ownerDocument().createCDATASection(QString());
            parent.insertBefore(section, child);
        }
        section.appendData(QStringLiteral("\r"));
        QDomNode next = child.nextSibling();
        parent.removeChild(child);
        if (next.isCDATASection()) {
            section.appendData(next.toCDATASection().data());
            child = next.nextSibling();
            parent.removeChild(next);
        } else {
            child = next;
        }
    }
}

/**
 * Of the XML declaration at the start of @p text, the value of @p name
 * ("version", "encoding"): its position and length in @p text; a negative
 * position when there is none.
 */
QPair<int, int> declarationValue(const QByteArray &text, const QByteArray &name)
{
    const auto isBlank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
    const int start = text.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    if (text.mid(start, 5) != "<?xml" || text.size() <= start + 5 || !isBlank(text.at(start + 5))) {
        return {-1, 0};
    }
    const int end = text.indexOf("?>", start);
    int at = text.indexOf(name, start);
    if (end < 0 || at < 0 || at > end) {
        return {-1, 0};
    }
    at += name.size();
    while (at < end && (isBlank(text.at(at)) || text.at(at) == '=')) {
        ++at;
    }
    if (at >= end || (text.at(at) != '"' && text.at(at) != '\'')) {
        return {-1, 0};
    }
    const int close = text.indexOf(text.at(at), at + 1);
    if (close < 0 || close > end) {
        return {-1, 0};
    }
    return {at + 1, close - at - 1};
}

/**
 * @p text with what the stream reader refuses and a lenient parser reads
 * past made acceptable to it: XML 1.1 read as 1.0, and in a UTF-8 document
 * each byte sequence that is no UTF-8 replaced by U+FFFD.
 */
QByteArray leniencyRepaired(QByteArray text)
{
    const QPair<int, int> version = declarationValue(text, "version");
    if (version.first >= 0 && text.mid(version.first, version.second) == "1.1") {
        text.replace(version.first, version.second, "1.0");
    }
    const QPair<int, int> encoding = declarationValue(text, "encoding");
    const bool utf8 = encoding.first < 0 || text.mid(encoding.first, encoding.second).toLower() == "utf-8";
    if (utf8 && isNarrowEncoded(text)) {
        text = QString::fromUtf8(text).toUtf8();
    }
    return text;
}

/**
 * Builds @p document from @p reader, which reads without namespace
 * processing, resolving prefixes the way a lenient DOM parser does: an
 * undeclared prefix (and an element without one outside any default
 * namespace) gives no namespace. Text between markup that is only white
 * space is dropped, as QDomDocument drops it. False when the reader meets
 * an error.
 */
bool buildLeniently(QXmlStreamReader *reader, QDomDocument *document)
{
    const QString xmlns = QStringLiteral("xmlns");
    // The namespaces in force, innermost scope last: prefix, URI, depth.
    struct Binding {
        QString prefix;
        QString uri;
        int depth;
    };
    QVector<Binding> bindings{{QStringLiteral("xml"), QStringLiteral("http://www.w3.org/XML/1998/namespace"), 0}};
    auto resolve = [&bindings](const QString &prefix) {
        for (int i = bindings.size() - 1; i >= 0; --i) {
            if (bindings.at(i).prefix == prefix) {
                return bindings.at(i).uri;
            }
        }
        return QString();
    };
    QDomNode current = *document;
    int depth = 0;
    QString pendingText;
    while (!reader->atEnd()) {
        const QXmlStreamReader::TokenType token = reader->readNext();
        if (token == QXmlStreamReader::Characters && !reader->isCDATA()) {
            pendingText += reader->text();
            continue;
        }
        if (!pendingText.isEmpty()) {
            if (!pendingText.trimmed().isEmpty()) {
                current.appendChild(document->createTextNode(pendingText));
            }
            pendingText.clear();
        }
        switch (token) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            const QXmlStreamAttributes attributes = reader->attributes();
            for (const QXmlStreamAttribute &attribute : attributes) {
                const QString name = attribute.qualifiedName().toString();
                if (name == xmlns) {
                    bindings.append({QString(), attribute.value().toString(), depth});
                } else if (name.startsWith(xmlns + QLatin1Char(':'))) {
                    bindings.append({name.mid(xmlns.size() + 1), attribute.value().toString(), depth});
                }
            }
            const QString prefix = reader->prefix().toString();
            QDomElement element = document->createElementNS(resolve(prefix), reader->qualifiedName().toString());
            for (const QXmlStreamAttribute &attribute : attributes) {
                const QString name = attribute.qualifiedName().toString();
                const QString attributePrefix = attribute.prefix().toString();
                if (name == xmlns || attributePrefix == xmlns) {
                    continue;
                }
                if (attributePrefix.isEmpty()) {
                    element.setAttribute(name, attribute.value().toString());
                } else {
                    element.setAttributeNS(resolve(attributePrefix), name, attribute.value().toString());
                }
            }
            current.appendChild(element);
            current = element;
            break;
        }
        case QXmlStreamReader::EndElement:
            while (!bindings.isEmpty() && bindings.last().depth == depth) {
                bindings.removeLast();
            }
            --depth;
            current = current.parentNode();
            break;
        case QXmlStreamReader::Characters:
            current.appendChild(document->createCDATASection(reader->text().toString()));
            break;
        case QXmlStreamReader::Comment:
            current.appendChild(document->createComment(reader->text().toString()));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            current.appendChild(document->createProcessingInstruction(reader->processingInstructionTarget().toString(),
                                                                      reader->processingInstructionData().toString()));
            break;
        default:
            break;
        }
    }
    return !reader->hasError();
}

} // namespace

bool parseDocument(const QByteArray &body, QDomDocument *document)
{
    *document = QDomDocument();
    QByteArray kept;
    if (!keptIfSafe(body, appendKeepingCarriageReturns, &kept)) {
        return false;
    }
    // Qt 5's DOM parser reads answers with undeclared prefixes, XML 1.1 or
    // broken UTF-8; Qt 6's is the stream reader, which refuses them: they
    // are read again as Qt 5's parser reads them.
    if (!document->setContent(kept, true)) {
        // A document that is not null, for the nodes to be created in.
        *document = QDomDocument(QString());
        QXmlStreamReader reader(leniencyRepaired(kept));
        reader.setNamespaceProcessing(false);
        if (!buildLeniently(&reader, document)) {
            *document = QDomDocument();
            return false;
        }
    }
    joinCarriageReturnSections(*document);
    return true;
}

namespace
{

/**
 * Reads the DAV:response children of the root element that @p reader
 * reads into trees and hands each to @p visit; the other elements are only
 * read past. False when the reader meets an error, and when there is no
 * root element or it is no multistatus.
 */
bool readResponses(QXmlStreamReader *reader, const std::function<void(const ResponseTree::Element &response)> &visit)
{
    const QString davNs = Ns::dav();
    const QString responseName = QStringLiteral("response");
    ResponseTree tree;
    int depth = 0;
    bool rootSeen = false;
    while (!reader->atEnd()) {
        switch (reader->readNext()) {
        case QXmlStreamReader::StartElement:
            if (depth == 0) {
                // An HTML page or another document in a 2xx answer lists nothing.
                if (!isMultistatusName(reader->name())) {
                    return false;
                }
                rootSeen = true;
                ++depth;
            } else if (depth == 1 && reader->name() == responseName && reader->namespaceUri() == davNs) {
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
    return rootSeen && !reader->hasError();
}

} // namespace

namespace
{

/**
 * Reads @p body, after the checks and the carriage return keeping of
 * keptIfSafe(), with @p read, which is handed a QXmlStreamReader over it;
 * false when the body is refused or @p read is.
 */
template<typename Read>
bool readKept(const QByteArray &body, const Read &read)
{
    // Through a device the reader decodes a few kilobytes at a time; handed
    // the bytes, it would decode the whole answer into one growing string.
    QByteArray kept;
    if (!keptIfSafe(body, appendKeepingLineEnds, &kept)) {
        return false;
    }
    QBuffer device(&kept);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&device);
    return read(&reader);
}

} // namespace

bool forEachResponse(const QByteArray &body, const std::function<void(const ResponseTree::Element &response)> &visit)
{
    // A pull parser walks the answer once; only the response at hand is
    // kept as a tree. A listing or multiget answer as a DOM costs about
    // ten times its own size, and these answers are the largest there are.
    return readKept(body, [&visit](QXmlStreamReader *reader) {
        return readResponses(reader, visit);
    });
}

bool readDocument(const QByteArray &body, ResponseTree *tree)
{
    tree->clear();
    const bool read = readKept(body, [tree](QXmlStreamReader *reader) {
        bool rootRead = false;
        while (!reader->atEnd()) {
            // The reader itself refuses a second root element.
            if (reader->readNext() == QXmlStreamReader::StartElement) {
                if (!tree->read(reader)) {
                    return false;
                }
                rootRead = true;
            }
        }
        return rootRead && !reader->hasError();
    });
    if (!read) {
        tree->clear();
    }
    return read;
}

} // namespace DavResponse
} // namespace Velmor
