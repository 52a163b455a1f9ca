// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVRESPONSE_P_H
#define VELMOR_DAVRESPONSE_P_H

#include "markupscanner_p.h"
#include "davnamespaces_p.h"
#include "responsetree_p.h"
#include "velmor_export.h"

#include <QString>
#include <QUrl>
#include <QVector>

#include <cstring>
#include <functional>

// Pieces of multistatus handling (RFC 4918 §13) that several jobs share.
namespace Velmor
{
namespace DavResponse
{

/**
 * Whether the text of a DAV:status counts as success: it contains "200"
 * anywhere, as "HTTP/1.1 200 OK" does.
 */
inline bool isSuccessStatus(const QString &status)
{
    return status.contains(QLatin1String("200"));
}

/**
 * Whether @p localName, the local name of an answer's root element, names a
 * multistatus (RFC 4918 §14.16). The name is compared in any letter case and
 * the namespace is not looked at, as servers have been seen to vary both.
 */
template<typename Name>
bool isMultistatusName(const Name &localName)
{
    return localName.compare(QLatin1String("multistatus"), Qt::CaseInsensitive) == 0;
}

/**
 * The property block of a DAV:response that counts as successful: among all
 * DAV:propstat elements below @p response, at any depth and in document
 * order, the last one whose DAV:status text is isSuccessStatus(). A null
 * element when there is none.
 */
inline ResponseTree::Element successfulPropstatOf(const ResponseTree::Element &response)
{
    // Servers put the properties they found in a block with a 200 status and
    // the missing ones in a 404 block (RFC 4918 §9.1); some send several
    // 200 blocks, and the last one wins.
    ResponseTree::Element chosen;
    const QString davNs = Ns::dav();
    const QString statusName = QStringLiteral("status");
    response.forEachDescendant(davNs, QStringLiteral("propstat"), [&](const ResponseTree::Element &propstat) {
        if (isSuccessStatus(propstat.firstChildElement(davNs, statusName).text())) {
            chosen = propstat;
        }
    });
    return chosen;
}

/**
 * The URL an href names, seen from @p base (the URL the answer came from):
 * an href beginning with "/" replaces the path of @p base (scheme, user
 * information, host, port, query and fragment stay); a complete URL is
 * taken as it is. Blanks around the text are ignored. Quirk: a relative reference ("cal/", RFC 4918 §8.3 allows
 * it) is resolved against @p base instead of being taken for a host name.
 */
VELMOR_AUTOTEST_EXPORT QUrl urlFromHref(const QUrl &base, const QString &href);

/**
 * Whether @p body may be handed to the XML reader: it has no document type
 * declaration and no element nested deeper than maxElementDepth() or with
 * more than maxAttributes() attributes. Entities of a DTD expand a short
 * body into a long text (an 800 KB body grows to gigabytes) or bring in
 * external resources, deep nesting and many attributes cost the reader and
 * the trees built from it time and memory, and a server's answer never
 * needs any of that (RFC 4918 §20.6). Only the structure is looked at;
 * whether the body is well-formed XML is left to the reader.
 */
VELMOR_AUTOTEST_EXPORT bool isSafeToParse(const QByteArray &body);
/**
 * Whether one piece of an answer passes isSafeToParse(), @p depth being the
 * number of elements open after it.
 */
VELMOR_AUTOTEST_EXPORT bool isSafePiece(const MarkupScanner::Piece &piece, int depth);

/**
 * Appends @p piece of an answer to @p kept with every carriage return in
 * character data inside the root element (@p depth, the elements open after
 * the piece, above 0) written so that an XML parser keeps it. XML 1.0 §2.11
 * has the parser turn CR LF into LF, but item data (iCalendar, vCard) need
 * their CR LF line ends, and servers send them raw. In text a CR becomes
 * "&#13;"; a CDATA section cannot hold a reference, so it is split there and
 * the CR stands between the halves as the instruction ResponseTree reads as
 * one. Markup, comments and the prolog (where a reference is not allowed)
 * stay as they are.
 */
VELMOR_AUTOTEST_EXPORT void appendKeepingCarriageReturns(QByteArray *kept, const MarkupScanner::Piece &piece, int depth);
/**
 * Whether appendKeepingCarriageReturns() and appendKeepingLineEnds() copy
 * @p piece as it is, so that a run of such pieces may be copied at once.
 */
inline bool isKeptAsItIs(const MarkupScanner::Piece &piece, int depth)
{
    return depth <= 0 || (piece.kind != MarkupScanner::Text && piece.kind != MarkupScanner::CData)
        || !std::memchr(piece.begin, '\r', size_t(piece.end - piece.begin));
}

/**
 * appendKeepingCarriageReturns() in the cheaper form that only ResponseTree
 * reads, for the text that item data are: text whose every line ends in
 * CR LF and that holds no character reference goes without its CRs, after
 * the instruction VELMOR_CRLF_INSTRUCTION, and ResponseTree gives each of
 * its LFs its CR back. The reader takes such text in one run, where each
 * "&#13;" is a reference of its own to resolve (two fifths more
 * instructions for a calendar answer from Radicale). Text that is only blanks, which
 * ResponseTree drops, keeps its CRs as they are; other text and CDATA
 * sections are written as appendKeepingCarriageReturns() writes them.
 */
VELMOR_AUTOTEST_EXPORT void appendKeepingLineEnds(QByteArray *kept, const MarkupScanner::Piece &piece, int depth);

/** How deep elements may be nested in an answer. */
constexpr int maxElementDepth()
{
    return 256;
}
/** How many attributes (namespace declarations included) one element may have. */
constexpr int maxAttributes()
{
    return 256;
}

/**
 * Reads the whole of @p body, a small answer (a discovery or PROPPATCH
 * multistatus, an error body), into @p tree, whose root() is then the
 * document's root element: through the checks of isSafeToParse() and with
 * carriage returns kept, as forEachResponse() reads a listing. False, and
 * an empty tree, when the body is refused by isSafeToParse() or is no
 * well-formed, namespace-correct XML 1.0 document (an undeclared prefix,
 * another XML version, bytes that are not in the declared encoding, a
 * document cut short or without a root element).
 */
VELMOR_AUTOTEST_EXPORT bool readDocument(const QByteArray &body, ResponseTree *tree);

/**
 * Reads @p body, a multistatus document, with namespace processing and calls
 * @p visit with each DAV:response child of its root element, in document
 * order, one at a time: only one response's elements are held in memory.
 * False when the body is refused by isSafeToParse(), turns out not to be
 * well-formed XML, or has a root that is no multistatus
 * (isMultistatusName()); responses before the fault have been visited then,
 * so callers collect what they read and drop it on false.
 */
VELMOR_AUTOTEST_EXPORT bool forEachResponse(const QByteArray &body, const std::function<void(const ResponseTree::Element &response)> &visit);

/**
 * What @p read finds in the DAV:responses of @p body, in document order:
 * @p read is called with each response and the results so far, and appends
 * to them. The answer is read by forEachResponse() alone: one that is no
 * well-formed, namespace-correct XML 1.0 multistatus document (an undeclared
 * prefix, another XML version, bytes that are not in the declared encoding,
 * a document cut short) yields nothing, and then @p isMultistatus (when
 * given) is set to false; true otherwise.
 */
template<typename Result, typename Read>
QVector<Result> collectFromResponses(const QByteArray &body, const Read &read, bool *isMultistatus = nullptr)
{
    QVector<Result> results;
    const bool readable = forEachResponse(body, [&read, &results](const ResponseTree::Element &response) {
        read(response, &results);
    });
    if (!readable) {
        results.clear();
    }
    if (isMultistatus) {
        *isMultistatus = readable;
    }
    return results;
}

} // namespace DavResponse
} // namespace Velmor

#endif
