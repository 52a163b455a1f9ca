#ifndef VELMOR_DAVMULTIGETPROTOCOL_H
#define VELMOR_DAVMULTIGETPROTOCOL_H

#include "davprotocolbase.h"
#include "velmor_export.h"

#include <QStringList>

namespace Velmor
{

/** A protocol that fetches many items with one multiget REPORT. */
class VELMOR_EXPORT DavMultigetProtocol : public DavProtocolBase
{
public:
    DavMultigetProtocol();
    ~DavMultigetProtocol() override;

    /** A new builder of the multiget body for @p urls (kept as given, duplicates included). */
    virtual XMLQueryBuilder::Ptr itemsReportQuery(const QStringList &urls) const = 0;

    /**
     * A new builder of the REPORT body that asks for the ETag and the data of
     * every item of a collection in one answer (CalDAV calendar-query,
     * CardDAV addressbook-query).
     */
    virtual XMLQueryBuilder::Ptr itemsDataQuery() const = 0;

    /** The namespace of the item data property in a multiget answer. */
    virtual QString responseNamespace() const = 0;

    /** The local name of the item data property in a multiget answer. */
    virtual QString dataTagName() const = 0;
};

} // namespace Velmor

#endif
