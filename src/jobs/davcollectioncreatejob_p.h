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

    /** What the body of a refused creation says. */
    struct Refusal {
        /** The status of a multistatus body's first response; 0 for any other body. */
        int status = 0;
        /** The local names of the preconditions that failed (RFC 4918 §16). */
        QStringList preconditions;
        /** The preconditions, then each refused property with its status, joined by ", ". */
        QString reason;
    };

    /**
     * Reads the body of a refused creation: a DAV:error (RFC 4918 §16), a
     * multistatus whose response holds one, or a DAV:mkcol-response or
     * CALDAV:mkcalendar-response with the refused properties (RFC 5689 §3.2,
     * RFC 4791 §5.3.1.2). Any other body gives an empty refusal.
     */
    static Refusal parseRefusal(const QByteArray &data);

    /** The error number for a creation refused with @p responseCode and @p preconditions. */
    static int creationErrorNumber(int responseCode, const QStringList &preconditions);

    void creationFinished(ZelJob *job);
    void collectionFetched(ZelJob *job);

    DavCollection mCollection;
    QString mDescription;

    Q_DECLARE_PUBLIC(DavCollectionCreateJob)
};

} // namespace Velmor

#endif
