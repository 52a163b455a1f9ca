// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVCOLLECTIONCREATEJOB_P_H
#define VELMOR_DAVCOLLECTIONCREATEJOB_P_H

#include "davcollectioncreatejob.h"

#include "davjobbase_p.h"

#include <QDomDocument>

class ZelJob;

namespace Velmor
{

class VELMOR_AUTOTEST_EXPORT DavCollectionCreateJobPrivate : public DavJobBasePrivate
{
public:
    /**
     * The body that creates @p collection with @p description: a
     * CALDAV:mkcalendar for CalDAV (a null document when there is nothing to
     * set, for a MKCALENDAR without body), a DAV:mkcol for CardDAV and
     * GroupDAV.
     */
    static QDomDocument creationQuery(const DavCollection &collection, const QString &description);

    /**
     * What a 403 answer to a creation names: the preconditions of a DAV:error
     * body (RFC 4918 §16), or the properties a DAV:mkcol-response or
     * CALDAV:mkcalendar-response refused with their status (RFC 5689 §3.2,
     * RFC 4791 §5.3.1.2). Empty for any other body.
     */
    static QString refusalReason(const QByteArray &data);

    /** The error number for a creation answered with @p responseCode. */
    static int creationErrorNumber(int responseCode);

    void creationFinished(ZelJob *job);
    void collectionFetched(ZelJob *job);

    DavCollection mCollection;
    QString mDescription;

    Q_DECLARE_PUBLIC(DavCollectionCreateJob)
};

} // namespace Velmor

#endif
