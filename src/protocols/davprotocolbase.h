#ifndef VELMOR_DAVPROTOCOLBASE_H
#define VELMOR_DAVPROTOCOLBASE_H

#include "davcollection.h"
#include "velmor_export.h"
#include "xmlquerybuilder.h"

#include <QDomElement>
#include <QString>
#include <QVector>

namespace Velmor
{

/**
 * What the jobs ask of a protocol: everything in which CalDAV, CardDAV and
 * GroupDAV differ. Stateless; DavManager::davProtocol() holds one object
 * per protocol.
 */
class VELMOR_EXPORT DavProtocolBase
{
public:
    DavProtocolBase();
    virtual ~DavProtocolBase();

    /** Whether discovery starts at the user's principal and its home sets. */
    virtual bool supportsPrincipals() const = 0;

    /** Whether items are listed with REPORT (true) or PROPFIND (false). */
    virtual bool useReport() const = 0;

    /** Whether many items are fetched with one multiget REPORT. */
    virtual bool useMultiget() const = 0;

    /** The local name of the principal property that lists the home collections; empty by default. */
    virtual QString principalHomeSet() const;

    /** The namespace of principalHomeSet(); empty by default. */
    virtual QString principalHomeSetNS() const;

    /** A new builder of the collection discovery PROPFIND body. */
    virtual XMLQueryBuilder::Ptr collectionsQuery() const = 0;

    /** Whether the DAV:prop element @p propElement of a response describes a collection of this protocol. */
    virtual bool containsCollection(const QDomElement &propElement) const = 0;

    /** New builders of the item listing bodies, one request each, in the order to send them. */
    virtual QVector<XMLQueryBuilder::Ptr> itemsQueries() const = 0;

    /** The content types of the collection described by the DAV:propstat element @p propstatElement. */
    virtual DavCollection::ContentTypes collectionContentTypes(const QDomElement &propstatElement) const = 0;

private:
    Q_DISABLE_COPY(DavProtocolBase)
};

} // namespace Velmor

#endif
