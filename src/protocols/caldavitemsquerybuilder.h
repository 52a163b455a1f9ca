#ifndef VELMOR_CALDAVITEMSQUERYBUILDER_H
#define VELMOR_CALDAVITEMSQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * CalDAV calendar-query REPORT body (RFC 4791 §7.8) asking for the ETag and
 * the data of every calendar object resource of a calendar, or only of
 * those holding the component of the parameter "component" ("VEVENT",
 * "VTODO", "VJOURNAL"), within the optional range of the parameters "start"
 * and "end" (UTC date-times, as given; used only with a component).
 */
class VELMOR_EXPORT CaldavItemsQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
