#include "multistatusstreamreader_p.h"

#include "davresponse_p.h"
#include "markupscanner_p.h"

namespace Velmor
{

namespace
{
// XML 1.0 §2.1: after the root element only white space may stand as
// text. QXmlStreamReader ends the document at the root's end tag and never
// looks at what follows it, so that text is refused here (what comes before
// the root, a byte order mark among it, is the parser's to judge).
bool isTextAfterRoot(const DavResponse::MarkupScanner::Piece &piece, int depth, bool rootSeen)
{
    if (piece.kind != DavResponse::MarkupScanner::Text || depth != 0 || !rootSeen) {
        return false;
    }
    for (const char *c = piece.begin; c != piece.end; ++c) {
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n') {
            return true;
        }
    }
    return false;
}
} // namespace

MultistatusStreamReader::MultistatusStreamReader(Visit visit, qint64 maxChildSize)
    : mVisit(std::move(visit))
    , mMaxChildSize(maxChildSize)
{
}

MultistatusStreamReader::~MultistatusStreamReader() = default;

bool MultistatusStreamReader::addData(const QByteArray &data)
{
    if (mFailed) {
        return false;
    }
    // Nothing waiting (mostly, as a delivery ends between pieces): the
    // delivery is scanned where it is, without a copy.
    if (mPending.isEmpty()) {
        mPending = data;
    } else {
        mPending += data;
    }
    return scanPending(false);
}

bool MultistatusStreamReader::finish()
{
    if (mFailed || !scanPending(true)) {
        return false;
    }
    // The reader may still wait for what could follow the root's end tag
    // (comments, instructions): with the root closed, nothing is missing.
    const bool complete = mReader.tokenType() == QXmlStreamReader::EndDocument
        || (mParsedDepth == 0 && mReader.error() == QXmlStreamReader::PrematureEndOfDocumentError);
    mFailed = !mRootSeen || !complete;
    return !mFailed;
}

bool MultistatusStreamReader::hasFailed() const
{
    return mFailed;
}

bool MultistatusStreamReader::isMultistatus() const
{
    return mRootSeen;
}

bool MultistatusStreamReader::scanPending(bool atEnd)
{
    DavResponse::MarkupScanner scanner(mPending.constData(), mPending.constData() + mPending.size());
    DavResponse::MarkupScanner::Piece piece;
    const int depthBefore = mDepth;
    int scannedUpTo = 0;
    // Pieces that go to the parser as they came are copied a run at a time.
    const char *unchangedFrom = mPending.constData();
    while (scanner.next(&piece)) {
        // A piece that runs to the end of what has arrived may go on in the
        // next delivery (the scanner cannot tell): it waits for it.
        if (!atEnd && piece.end == mPending.constData() + mPending.size()) {
            break;
        }
        const int depth = depthBefore + scanner.depth();
        if (depth < 0 || !DavResponse::isSafePiece(piece, depth) || isTextAfterRoot(piece, depth, mRootSeen)) {
            mFailed = true;
            return false;
        }
        if (!DavResponse::isKeptAsItIs(piece, depth)) {
            mScanned.append(unchangedFrom, int(piece.begin - unchangedFrom));
            DavResponse::appendKeepingLineEnds(&mScanned, piece, depth);
            unchangedFrom = piece.end;
        }
        mDepth = depth;
        scannedUpTo = int(piece.end - mPending.constData());
        // Between two children of the root (or around the root) the parser
        // gets what was scanned: only whole children ever reach it.
        if (depth <= 1) {
            mScanned.append(unchangedFrom, int(piece.end - unchangedFrom));
            unchangedFrom = piece.end;
            mReader.addData(mScanned);
            mScanned.clear();
            if (!readParsed()) {
                mFailed = true;
                return false;
            }
        }
    }
    mScanned.append(unchangedFrom, int(mPending.constData() + scannedUpTo - unchangedFrom));
    mPending.remove(0, scannedUpTo);
    if (mScanned.size() + mPending.size() > mMaxChildSize) {
        mFailed = true;
        return false;
    }
    return true;
}

bool MultistatusStreamReader::readParsed()
{
    for (;;) {
        switch (mReader.readNext()) {
        case QXmlStreamReader::StartElement:
            if (mParsedDepth == 0) {
                // An HTML page or another document in a 2xx answer is no multistatus.
                if (!DavResponse::isMultistatusName(mReader.name())) {
                    return false;
                }
                mRootSeen = true;
                ++mParsedDepth;
            } else {
                const QString namespaceUri = mReader.namespaceUri().toString();
                const QString localName = mReader.name().toString();
                if (!mTree.read(&mReader)) {
                    return false;
                }
                mVisit(namespaceUri, localName, mTree.root());
            }
            break;
        case QXmlStreamReader::EndElement:
            --mParsedDepth;
            break;
        case QXmlStreamReader::DTD:
            return false;
        case QXmlStreamReader::EndDocument:
            return true;
        case QXmlStreamReader::Invalid:
            // Well-formed so far: the rest is still to come.
            return mReader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
        default:
            break;
        }
    }
}

} // namespace Velmor
