#ifndef ZELIODAVJOB_H
#define ZELIODAVJOB_H

#include "zeliosimplejob.h"

#include <QByteArray>

namespace ZelIO
{

/** A PROPFIND, REPORT, PROPPATCH, MKCOL or MKCALENDAR request (see davPropFind() and friends). */
class VELMOR_EXPORT DavJob : public SimpleJob
{
    Q_OBJECT
public:
    ~DavJob() override;

    /** The response body. */
    QByteArray responseData() const;

private:
    explicit DavJob(JobPrivate *dd);
    friend class JobPrivate;
};

} // namespace ZelIO

#endif
