/*
 * Delegates to the shared item listing PROPFIND; no parameter of the builder is used.
 */
#include "carddavlistitemsquerybuilder.h"

#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CarddavListItemsQueryBuilder::buildQuery() const
{
    return QueryDocuments::itemListPropfind();
}

QString CarddavListItemsQueryBuilder::mimeType() const
{
    return QStringLiteral("text/directory");
}
