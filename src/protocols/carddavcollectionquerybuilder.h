#ifndef VELMOR_CARDDAVCOLLECTIONQUERYBUILDER_H
#define VELMOR_CARDDAVCOLLECTIONQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * PROPFIND body of CardDAV collection discovery: display name, resource type,
 * the current user's privileges, CTag, sync token and supported reports.
 */
class VELMOR_EXPORT CarddavCollectionQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
