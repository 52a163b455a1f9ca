/*
 * Builds the calendar-query from the "component" parameter; the extra true sets it apart from the
 * list builders.
 */
#include "caldavitemsquerybuilder.h"

#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CaldavItemsQueryBuilder::buildQuery() const
{
    return QueryDocuments::calendarQuery(*this, parameter(QStringLiteral("component")).toString(), true);
}

QString CaldavItemsQueryBuilder::mimeType() const
{
    return QString();
}
