#ifndef ZELIOJOB_H
#define ZELIOJOB_H

#include "zeljob.h"
#include "zelio.h"

#include <QMap>
#include <QString>

#include <memory>

namespace ZelIO
{
class JobPrivate;

/**
 * Base of the transport's request jobs: request and response metadata
 * (see zelio.h for the keys).
 */
class VELMOR_EXPORT Job : public ZelJob
{
    Q_OBJECT
public:
    ~Job() override;

    /** Does nothing: a request job sends itself once control returns to the event loop. */
    void start() override;

    /** Adds (or replaces) one request metadata entry. */
    void addMetaData(const QString &key, const QString &value);
    /** One response metadata entry, or an empty string when absent. */
    QString queryMetaData(const QString &key) const;
    /** All request metadata set so far. */
    QMap<QString, QString> outgoingMetaData() const;
    /** All response metadata. */
    QMap<QString, QString> metaData() const;

protected:
    /** For the transport's factories; takes ownership of @p dd. */
    explicit Job(JobPrivate *dd);
    /**
     * Aborts the request in flight (or keeps it from going out): error()
     * is ErrorAborted after a quiet kill, ZelJob::KilledJobError in the
     * result of a kill with ZelJob::EmitResult.
     */
    bool doKill() override;

    /** The request's state, owned by the job. */
    std::unique_ptr<JobPrivate> d;
    friend class JobPrivate;
};

} // namespace ZelIO

#endif
