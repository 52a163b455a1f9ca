/*
 * Declares the CardDAV strategy that DavManager creates for CardDav and hands out as a
 * DavProtocolBase.
 */
#ifndef VELMOR_CARDDAVPROTOCOL_H
#define VELMOR_CARDDAVPROTOCOL_H

#include "davmultigetprotocol.h"
#include "velmor_export.h"

/** CardDAV (RFC 6352): address books under address book home sets, listed by PROPFIND. */
class VELMOR_EXPORT CarddavProtocol : public Velmor::DavMultigetProtocol
{
public:
    bool supportsPrincipals() const override;
    /* False concerns listing only; the multiget and data queries below are still REPORT bodies. */
    bool useReport() const override;
    bool useMultiget() const override;
    QString principalHomeSet() const override;
    QString principalHomeSetNS() const override;
    Velmor::XMLQueryBuilder::Ptr collectionsQuery() const override;
    /* Searches all descendants of the element, so the marker may sit nested inside resourcetype. */
    bool containsCollection(const QDomElement &propElement) const override;
    /* One builder, as a single listing covers the address book. */
    QVector<Velmor::XMLQueryBuilder::Ptr> itemsQueries() const override;
    Velmor::XMLQueryBuilder::Ptr itemsReportQuery(const QStringList &urls) const override;
    Velmor::XMLQueryBuilder::Ptr itemsDataQuery() const override;
    QString responseNamespace() const override;
    QString dataTagName() const override;
    /** Always Contacts. */
    Velmor::DavCollection::ContentTypes collectionContentTypes(const QDomElement &propstatElement) const override;
};

#endif
