// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_MULTISTATUSSTREAMREADER_P_H
#define VELMOR_MULTISTATUSSTREAMREADER_P_H

#include "responsetree_p.h"
#include "velmor_export.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>

#include <functional>

namespace Velmor
{

/**
 * Reads a multistatus answer (RFC 4918 §13) as it arrives, one child of the
 * root element at a time: each DAV:response, DAV:sync-token or other child
 * is handed to the visitor as a ResponseTree as soon as its end tag has
 * arrived, and dropped afterwards. What is held at any time is the child
 * being received plus the bytes of one delivery, whatever the size of the
 * whole answer.
 *
 * The bytes go through the same checks and carriage return handling as
 * DavResponse::forEachResponse() (DavResponse::isSafePiece(),
 * DavResponse::appendKeepingLineEnds()) and then to a
 * QXmlStreamReader, which is only ever handed whole children, so that a
 * child is read in one go. The body must be in an ASCII-compatible
 * encoding (UTF-8, as servers send it). As with the whole-body reader, an
 * answer the stream reader refuses fails.
 */
class VELMOR_AUTOTEST_EXPORT MultistatusStreamReader
{
public:
    /** Called with each child of the root element: its namespace URI, local name and content. */
    typedef std::function<void(const QString &namespaceUri, const QString &localName, const ResponseTree::Element &child)> Visit;

    /**
     * @param visit called for each child of the root, in document order
     * @param maxChildSize the most bytes one child of the root may take; a
     *        larger one makes the answer fail
     */
    MultistatusStreamReader(Visit visit, qint64 maxChildSize);
    ~MultistatusStreamReader();

    /**
     * Reads the next bytes of the answer, visiting the children they
     * complete. False once the answer has turned out unreadable: no
     * multistatus root, not well-formed, refused by the checks, or a child
     * over the size limit; nothing is visited after that.
     */
    bool addData(const QByteArray &data);

    /**
     * Ends the answer: true when what was added is one complete multistatus
     * document and nothing failed.
     */
    bool finish();

    /** Whether the answer has turned out unreadable. */
    bool hasFailed() const;

    /** Whether a root element was seen and it is a multistatus. */
    bool isMultistatus() const;

private:
    /** Moves the complete pieces of mPending (all of them when @p atEnd) to the parser. */
    bool scanPending(bool atEnd);
    /** Reads what the parser has been handed. */
    bool readParsed();

    Visit mVisit;
    qint64 mMaxChildSize;
    /** Received bytes not yet scanned: one incomplete piece at most. */
    QByteArray mPending;
    /** Scanned bytes of the child being received, not yet handed to the parser. */
    QByteArray mScanned;
    /** Elements open after the last scanned piece. */
    int mDepth = 0;
    /** Elements open in what the parser has read. */
    int mParsedDepth = 0;
    bool mRootSeen = false;
    bool mFailed = false;
    QXmlStreamReader mReader;
    ResponseTree mTree;
};

} // namespace Velmor

#endif
