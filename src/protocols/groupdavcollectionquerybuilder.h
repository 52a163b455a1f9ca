#ifndef VELMOR_GROUPDAVCOLLECTIONQUERYBUILDER_H
#define VELMOR_GROUPDAVCOLLECTIONQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * PROPFIND body of GroupDAV collection discovery: display name and resource type.
 */
class VELMOR_EXPORT GroupdavCollectionQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
