#include "davresponse_p.h"

#include "davnamespaces_p.h"
#include "markupscanner_p.h"
#include "utils.h"

#include <QBuffer>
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

/** Whether @p body is in an encoding in which every ASCII character is one byte of its own. */
bool isNarrowEncoded(const QByteArray &body)
{
    // XML 1.0 Appendix F: the byte order mark, or the zero bytes around the
    // first "<", tell the wide encodings apart from the others.
    return body.size() < 4
        || (body.at(0) != 0 && body.at(1) != 0 && body.at(2) != 0 && body.at(3) != 0 && !body.startsWith("\xFE\xFF")
            && !body.startsWith("\xFF\xFE"));
}

/**
 * @p body in an encoding in which every ASCII character is one byte of its
 * own, so that markup can be found bytewise: the body itself, or UTF-16 or
 * UTF-32 transcoded to UTF-8. Null when the encoding is not recognised.
 */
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

/**
 * @p body with every carriage return in the character data of its root
 * element written so that ResponseTree keeps it (appendKeepingLineEnds()),
 * into @p kept; false when isSafeToParse() refuses the body. A body in a
 * narrow encoding (all that servers send) is checked and rewritten in one
 * pass.
 */
bool keptIfSafe(const QByteArray &body, QByteArray *kept)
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
            appendKeepingLineEnds(&rewritten, piece, scanner.depth());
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
    if (!keptIfSafe(body, &kept)) {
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
