#ifndef VELMOR_GROUPDAVITEMQUERYBUILDER_H
#define VELMOR_GROUPDAVITEMQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * PROPFIND body listing the items of a GroupDAV collection with their ETags.
 */
class VELMOR_EXPORT GroupdavItemQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
