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

class DavCollectionModifyJobPrivate : public DavJobBasePrivate
{
public:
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
