#ifndef VELMOR_CARDDAVLISTITEMSQUERYBUILDER_H
#define VELMOR_CARDDAVLISTITEMSQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * PROPFIND body listing the items of a CardDAV address book with their ETags.
 */
class VELMOR_EXPORT CarddavListItemsQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
