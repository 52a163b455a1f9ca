#ifndef ZELIOSTOREDTRANSFERJOB_H
#define ZELIOSTOREDTRANSFERJOB_H

#include "zeliosimplejob.h"

#include <QByteArray>

namespace ZelIO
{

/** A GET or PUT whose response body is kept in memory (see storedGet(), storedPut()). */
class VELMOR_EXPORT StoredTransferJob : public SimpleJob
{
    Q_OBJECT
public:
    ~StoredTransferJob() override;

    /** The response body. */
    QByteArray data() const;

private:
    explicit StoredTransferJob(JobPrivate *dd);
    friend class JobPrivate;
};

} // namespace ZelIO

#endif
