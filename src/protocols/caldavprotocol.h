#ifndef VELMOR_CALDAVPROTOCOL_H
#define VELMOR_CALDAVPROTOCOL_H

#include "davmultigetprotocol.h"
#include "velmor_export.h"

/** CalDAV (RFC 4791): calendars under calendar home sets, listed by calendar-query REPORTs. */
class VELMOR_EXPORT CaldavProtocol : public Velmor::DavMultigetProtocol
{
public:
    bool supportsPrincipals() const override;
    bool useReport() const override;
    bool useMultiget() const override;
    QString principalHomeSet() const override;
    QString principalHomeSetNS() const override;
    Velmor::XMLQueryBuilder::Ptr collectionsQuery() const override;
    bool containsCollection(const QDomElement &propElement) const override;
    /** Events, to-dos and journals, in this order. */
    QVector<Velmor::XMLQueryBuilder::Ptr> itemsQueries() const override;
    Velmor::XMLQueryBuilder::Ptr itemsReportQuery(const QStringList &urls) const override;
    Velmor::XMLQueryBuilder::Ptr itemsDataQuery() const override;
    QString responseNamespace() const override;
    QString dataTagName() const override;
    /** From the supported calendar components; every calendar kind when none are announced. */
    Velmor::DavCollection::ContentTypes collectionContentTypes(const QDomElement &propstatElement) const override;
};

#endif
