#ifndef VELMOR_DAVSYNCCOLLECTIONQUERYBUILDER_H
#define VELMOR_DAVSYNCCOLLECTIONQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * DAV:sync-collection REPORT body (RFC 6578 §3.2): the changes of a
 * collection since the parameter "token" (empty or absent for the first
 * sync), asking for the ETag of each changed member and, when the parameters
 * "data-namespace" and "data-name" name a property (such as CalDAV
 * calendar-data), its data.
 */
class VELMOR_EXPORT DavSyncCollectionQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
