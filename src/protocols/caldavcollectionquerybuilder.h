#ifndef VELMOR_CALDAVCOLLECTIONQUERYBUILDER_H
#define VELMOR_CALDAVCOLLECTIONQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * PROPFIND body of CalDAV collection discovery: display name, resource type, colour, supported components, privileges, CTag, sync token and supported reports.
 */
class VELMOR_EXPORT CaldavCollectionQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
