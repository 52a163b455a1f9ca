#include "davitemstream_p.h"

#include "davitemsfetchjob_p.h"
#include "davjobrequests_p.h"
#include "davmultigetprotocol.h"
#include "hrefresolver_p.h"
#include "zelio.h"

namespace Velmor
{

DavItemStream::DavItemStream() = default;
DavItemStream::~DavItemStream() = default;

bool DavItemStream::prepare(const DavUrl &collection)
{
    // GroupDAV has no REPORT; a protocol value outside the enumeration has no strategy at all.
    const DavMultigetProtocol *protocol = DavJobRequests::multigetProtocol(collection.protocol());
    if (!protocol) {
        return false;
    }
    mProtocol = collection.protocol();
    mDataNamespace = protocol->responseNamespace();
    mDataTagName = protocol->dataTagName();
    const QUrl url = collection.url();
    // Only items at the origin of the collection get its credentials.
    mHrefs = std::make_unique<HrefResolver>(url.adjusted(QUrl::RemoveUserInfo), url);
    return true;
}

MultistatusStreamReader *DavItemStream::newReader(MultistatusStreamReader::Visit visit)
{
    // Each answer gets a reader of its own: what one left unread never
    // reaches the next. No single response may be larger than a whole
    // answer of any other request.
    mReader = std::make_unique<MultistatusStreamReader>(std::move(visit), ZelIO::maxResponseSize());
    return mReader.get();
}

MultistatusStreamReader *DavItemStream::reader() const
{
    return mReader.get();
}

bool DavItemStream::readItem(const ResponseTree::Element &response, bool withData, bool dataRequired, DavItem *item, QString *key) const
{
    FetchedResource resource;
    if (!readFetchedResource(response, mDataNamespace, withData ? mDataTagName : QString(), dataRequired, *mHrefs, &resource)) {
        return false;
    }
    *item = DavItem(DavUrl(resource.url, mProtocol), QString(), resource.data, resource.etag);
    *key = resource.key;
    return true;
}

QString DavItemStream::key(const QString &href) const
{
    return mHrefs->key(href);
}

QString DavItemStream::dataTagName() const
{
    return mDataTagName;
}

QString DavItemStream::dataNamespace() const
{
    return mDataNamespace;
}

} // namespace Velmor
