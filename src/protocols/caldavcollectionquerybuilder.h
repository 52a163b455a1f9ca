#ifndef VELMOR_CALDAVCOLLECTIONQUERYBUILDER_H
#define VELMOR_CALDAVCOLLECTIONQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * PROPFIND body of CalDAV collection discovery: display name, resource type, colour, supported components, privileges, CTag and supported reports (no DAV:sync-token: some servers work it out over every member of the collection on each request).
 */
class VELMOR_EXPORT CaldavCollectionQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
