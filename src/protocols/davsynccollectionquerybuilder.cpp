/*
 * Passes the sync token and a namespace and name pair to QueryDocuments::syncCollection;
 * parameters left unset arrive as empty strings.
 */
#include "davsynccollectionquerybuilder.h"

#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument DavSyncCollectionQueryBuilder::buildQuery() const
{
    return QueryDocuments::syncCollection(parameter(QStringLiteral("token")).toString(),
                                          {parameter(QStringLiteral("data-namespace")).toString(), parameter(QStringLiteral("data-name")).toString()});
}

QString DavSyncCollectionQueryBuilder::mimeType() const
{
    return QString();
}
