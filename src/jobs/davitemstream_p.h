// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVITEMSTREAM_P_H
#define VELMOR_DAVITEMSTREAM_P_H

#include "davitem.h"
#include "davurl.h"
#include "multistatusstreamreader_p.h"

#include <QString>

#include <memory>

namespace Velmor
{
class HrefResolver;

/**
 * What the jobs that read items from a streamed REPORT answer share
 * (DavItemsQueryJob, DavCollectionSyncJob): the collection's protocol and
 * its data property, the resolver for the answer's hrefs, and a fresh
 * MultistatusStreamReader per answer.
 */
class DavItemStream
{
public:
    DavItemStream();
    ~DavItemStream();

    /**
     * Prepares for the answers about @p collection; false (and nothing
     * prepared) when its protocol has no REPORT queries (GroupDAV).
     */
    bool prepare(const DavUrl &collection);

    /**
     * A new reader for the next answer, handing each child of the root to
     * @p visit; it replaces the previous one, and lives until the next call
     * or the stream's end.
     */
    MultistatusStreamReader *newReader(MultistatusStreamReader::Visit visit);

    /** The reader newReader() made last. */
    MultistatusStreamReader *reader() const;

    /**
     * The item of one DAV:response: URL (with the collection's user
     * information and protocol), ETag and, with @p withData, the data. False
     * when the response names no item (see readFetchedResource()); with
     * @p dataRequired also when it holds no data. @p key receives the
     * display-form URL.
     */
    bool readItem(const ResponseTree::Element &response, bool withData, bool dataRequired, DavItem *item, QString *key) const;

    /** The display-form URL (no user information) of @p href. */
    QString key(const QString &href) const;

    /** The local name of the protocol's data property: "calendar-data" or "address-data". */
    QString dataTagName() const;
    /** The namespace of dataTagName(). */
    QString dataNamespace() const;

private:
    Protocol mProtocol = CalDav;
    QString mDataNamespace;
    QString mDataTagName;
    std::unique_ptr<HrefResolver> mHrefs;
    std::unique_ptr<MultistatusStreamReader> mReader;
};

} // namespace Velmor

#endif
