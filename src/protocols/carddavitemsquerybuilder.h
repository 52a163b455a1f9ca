#ifndef VELMOR_CARDDAVITEMSQUERYBUILDER_H
#define VELMOR_CARDDAVITEMSQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * CardDAV addressbook-query REPORT body (RFC 6352 §8.6) asking for the ETag
 * and the data of every address object resource of an address book.
 */
class VELMOR_EXPORT CarddavItemsQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
