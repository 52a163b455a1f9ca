#ifndef VELMOR_CALDAVLISTTODOQUERYBUILDER_H
#define VELMOR_CALDAVLISTTODOQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * CalDAV calendar-query REPORT body listing the to-dos of a calendar, within the
 * optional range of the parameters "start" and "end" (UTC date-times, as given).
 */
class VELMOR_EXPORT CaldavListTodoQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
