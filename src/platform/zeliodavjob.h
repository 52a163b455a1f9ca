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

    /** The response body; empty for a 2xx answer when the body is streamed. */
    QByteArray responseData() const;

    /**
     * With true, the body of a 2xx answer is handed to bodyDataReceived() as
     * it arrives and not kept: responseData() stays empty for it, and
     * maxResponseSize() does not bound it (the receiver bounds what it
     * keeps). Other answers (errors, redirections, challenges) are kept as
     * usual. A gzip or deflate body is decoded by the job as it arrives,
     * and a 2xx one that ends before its compressed stream does fails as
     * cut short. Must be called before control returns to the event loop.
     */
    void setBodyStreamed(bool streamed);

Q_SIGNALS:
    /**
     * The next bytes of a streamed 2xx body, in order, at most 64 KiB at a
     * time however much has arrived; result() follows the last.
     */
    void bodyDataReceived(const QByteArray &data);

private:
    explicit DavJob(JobPrivate *dd);
    friend class JobPrivate;
};

} // namespace ZelIO

#endif
