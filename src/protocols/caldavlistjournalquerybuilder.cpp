/*
 * Fixes the calendar-query to VJOURNAL and passes the builder itself along, so its parameters
 * reach QueryDocuments::calendarQuery.
 */
#include "caldavlistjournalquerybuilder.h"

#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CaldavListJournalQueryBuilder::buildQuery() const
{
    return QueryDocuments::calendarQuery(*this, QStringLiteral("VJOURNAL"));
}

QString CaldavListJournalQueryBuilder::mimeType() const
{
    return QStringLiteral("application/x-vnd.corran.calendar.journal");
}
