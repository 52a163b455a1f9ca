/*
 * Turns the "urls" parameter, which CarddavProtocol::itemsReportQuery() sets, into a multiget
 * document of the address book kind.
 */
#include "carddavmultigetquerybuilder.h"

#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CarddavMultigetQueryBuilder::buildQuery() const
{
    return QueryDocuments::multiget(QueryDocuments::addressbookMultiget(), parameter(QStringLiteral("urls")).toStringList());
}

QString CarddavMultigetQueryBuilder::mimeType() const
{
    return QString();
}
