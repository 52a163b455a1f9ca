/*
 * Turns the "urls" parameter, which CaldavProtocol::itemsReportQuery() sets, into a multiget
 * document of the calendar kind.
 */
#include "caldavmultigetquerybuilder.h"

#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CaldavMultigetQueryBuilder::buildQuery() const
{
    return QueryDocuments::multiget(QueryDocuments::calendarMultiget(), parameter(QStringLiteral("urls")).toStringList());
}

QString CaldavMultigetQueryBuilder::mimeType() const
{
    return QString();
}
