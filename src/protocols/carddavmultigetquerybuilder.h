#ifndef VELMOR_CARDDAVMULTIGETQUERYBUILDER_H
#define VELMOR_CARDDAVMULTIGETQUERYBUILDER_H

#include "velmor_export.h"
#include "xmlquerybuilder.h"

/**
 * CardDAV addressbook-multiget REPORT body for the items of the parameter "urls"
 * (a string list), named by their full, percent-encoded URLs. Empty when there are none.
 */
class VELMOR_EXPORT CarddavMultigetQueryBuilder : public Velmor::XMLQueryBuilder
{
public:
    QDomDocument buildQuery() const override;
    QString mimeType() const override;
};

#endif
