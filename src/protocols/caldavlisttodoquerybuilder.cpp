/*
 * Fixes the calendar-query to VTODO, handing over the builder itself so that its parameters can be
 * read.
 */
#include "caldavlisttodoquerybuilder.h"

#include "querydocuments_p.h"

using namespace Velmor;

QDomDocument CaldavListTodoQueryBuilder::buildQuery() const
{
    return QueryDocuments::calendarQuery(*this, QStringLiteral("VTODO"));
}

QString CaldavListTodoQueryBuilder::mimeType() const
{
    return QStringLiteral("application/x-vnd.corran.calendar.todo");
}
