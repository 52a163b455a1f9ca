#ifndef VELMOR_CARDDAVCOLLECTIONQUERYBUILDER_H
#define VELMOR_CARDDAVCOLLECTIONQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * PROPFIND body of CardDAV collection discovery: display name, resource type,
 * the current user's privileges, CTag and supported reports (no DAV:sync-token:
 * some servers work it out over every member of the collection on each request).
 */
class VELMOR_EXPORT CarddavCollectionQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
