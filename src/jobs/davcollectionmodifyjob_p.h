// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DAVCOLLECTIONMODIFYJOB_P_H
#define VELMOR_DAVCOLLECTIONMODIFYJOB_P_H

#include "davcollectionmodifyjob.h"

#include "davjobbase_p.h"

#include <QDomDocument>
#include <QDomElement>
#include <QVector>

namespace Velmor
{

class VELMOR_AUTOTEST_EXPORT DavCollectionModifyJobPrivate : public DavJobBasePrivate
{
public:
    /** What the answer to a PROPPATCH says about the collection. */
    struct Outcome {
        /** Whether a property block of the first DAV:response has a status without "200". */
        bool rejected = false;
        /** That response's DAV:responsedescription; empty when it has none. */
        QString description;
    };

    /**
     * Reads the multistatus answer to a PROPPATCH (RFC 4918 §9.2.1). Only
     * the first DAV:response is examined; a body without any (no XML
     * included) is no rejection.
     */
    static Outcome parsePropPatchResponse(const QByteArray &data);

    void davJobFinished(ZelJob *job);

    /** An element for the property @p name in @p ns, or without namespace when @p ns is empty. */
    QDomElement createPropertyElement(const QString &name, const QString &ns);

    DavUrl mUrl;
    /** Only creates the property elements; they move into the request document later. */
    QDomDocument mElementFactory;
    QVector<QDomElement> mSetProperties;
    QVector<QDomElement> mRemoveProperties;

    Q_DECLARE_PUBLIC(DavCollectionModifyJob)
};

} // namespace Velmor

#endif
