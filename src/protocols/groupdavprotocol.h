#ifndef VELMOR_GROUPDAVPROTOCOL_H
#define VELMOR_GROUPDAVPROTOCOL_H

#include "davprotocolbase.h"
#include "velmor_export.h"

/** GroupDAV: no principals and no multiget; collections marked by GroupDAV resource types. */
class VELMOR_EXPORT GroupdavProtocol : public Velmor::DavProtocolBase
{
public:
    bool supportsPrincipals() const override;
    bool useReport() const override;
    bool useMultiget() const override;
    Velmor::XMLQueryBuilder::Ptr collectionsQuery() const override;
    bool containsCollection(const QDomElement &propElement) const override;
    QVector<Velmor::XMLQueryBuilder::Ptr> itemsQueries() const override;
    /** From the GroupDAV markers directly inside DAV:resourcetype; 0 when there are none. */
    Velmor::DavCollection::ContentTypes collectionContentTypes(const QDomElement &propstatElement) const override;
};

#endif
