#ifndef VELMOR_DAVCOLLECTIONMODIFYJOB_H
#define VELMOR_DAVCOLLECTIONMODIFYJOB_H

#include "davjobbase.h"
#include "davurl.h"
#include "velmor_export.h"

#include <QString>

namespace Velmor
{
class DavCollectionModifyJobPrivate;

/**
 * Sets and removes WebDAV properties of one collection in a single
 * PROPPATCH request (RFC 4918 §9.2).
 *
 * Record the changes with setProperty() and removeProperty() before
 * start(). Starting with nothing recorded fails at once with
 * NothingToModify, from inside start(). A property the server refuses fails
 * the job with PropertyUpdateRejected. The job deletes itself after
 * emitting result().
 */
class VELMOR_EXPORT DavCollectionModifyJob : public DavJobBase
{
    Q_OBJECT
public:
    /** The job for the collection at @p url; @p parent may be null. */
    explicit DavCollectionModifyJob(const DavUrl &url, QObject *parent = nullptr);

    /**
     * Records the property @p name in the namespace @p ns (none when empty)
     * to be set to @p value, an empty value included.
     */
    void setProperty(const QString &name, const QString &value, const QString &ns);

    /** Records the property @p name in the namespace @p ns (none when empty) to be removed. */
    void removeProperty(const QString &name, const QString &ns);

    /** Sends the PROPPATCH, or fails with NothingToModify when nothing was recorded. */
    void start() override;

private:
    Q_DECLARE_PRIVATE(DavCollectionModifyJob)
};

} // namespace Velmor

#endif
