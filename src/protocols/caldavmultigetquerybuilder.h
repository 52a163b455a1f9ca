#ifndef VELMOR_CALDAVMULTIGETQUERYBUILDER_H
#define VELMOR_CALDAVMULTIGETQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * CalDAV calendar-multiget REPORT body for the items of the parameter "urls"
 * (a string list), named by their percent-encoded paths. Empty when there are none.
 */
class VELMOR_EXPORT CaldavMultigetQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
