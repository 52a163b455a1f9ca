/*
 * Fixes the calendar-query to VEVENT and passes the builder itself along, so its parameters reach
 * QueryDocuments::calendarQuery.
 */
#include "caldavlisteventquerybuilder.h"

#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CaldavListEventQueryBuilder::buildQuery() const
{
    return QueryDocuments::calendarQuery(*this, QStringLiteral("VEVENT"));
}

QString CaldavListEventQueryBuilder::mimeType() const
{
    return QStringLiteral("application/x-vnd.corran.calendar.event");
}
