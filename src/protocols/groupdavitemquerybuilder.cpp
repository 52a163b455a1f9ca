/*
 * Supplies the GroupDAV item listing from the shared PROPFIND body, which takes no builder
 * parameters.
 */
#include "groupdavitemquerybuilder.h"

#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument GroupdavItemQueryBuilder::buildQuery() const
{
    return QueryDocuments::itemListPropfind();
}

QString GroupdavItemQueryBuilder::mimeType() const
{
    return QString();
}
