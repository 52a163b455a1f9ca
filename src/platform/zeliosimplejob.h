#ifndef ZELIOSIMPLEJOB_H
#define ZELIOSIMPLEJOB_H

#include "zeliojob.h"

#include <QUrl>

namespace ZelIO
{

/** A request job for one URL. */
class VELMOR_EXPORT SimpleJob : public Job
{
    Q_OBJECT
public:
    ~SimpleJob() override;

    /** The URL finally requested (after redirections); the request URL before the request is sent. */
    QUrl url() const;

    /**
     * With false, a 3xx answer is not followed: it ends the job without
     * error, with its status in "responsecode" and its "Location" in
     * "HTTP-Headers". Must be called before control returns to the event loop.
     */
    void setRedirectionHandlingEnabled(bool enabled);
    /** Whether 3xx answers are followed; true by default. */
    bool isRedirectionHandlingEnabled() const;

protected:
    /** For the transport's factories; takes ownership of @p dd. */
    explicit SimpleJob(JobPrivate *dd);
};

} // namespace ZelIO

#endif
