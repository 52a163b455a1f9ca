#ifndef VELMOR_GROUPDAVCOLLECTIONQUERYBUILDER_H
#define VELMOR_GROUPDAVCOLLECTIONQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * PROPFIND body of GroupDAV collection discovery: display name, resource type,
 * colour, the current user's privileges and CTag.
 */
class VELMOR_EXPORT GroupdavCollectionQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
