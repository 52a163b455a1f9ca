#ifndef VELMOR_DAVURL_H
#define VELMOR_DAVURL_H

#include "enums.h"
#include "velmor_export.h"

#include <QDataStream>
#include <QSharedDataPointer>
#include <QUrl>
#include <QVector>

namespace Velmor
{
class DavUrlPrivate;

/**
 * A URL together with the protocol to speak to it.
 *
 * Implicitly shared: copies share their data, setters detach. A moved-from
 * value may only be assigned to or destroyed. The URL may carry a user name
 * and password; toDisplayString() never shows them.
 */
class VELMOR_EXPORT DavUrl
{
public:
    /** Protocol CalDav, empty URL. */
    DavUrl();
    /** @p url, user name and password included, to be spoken to with @p protocol. */
    DavUrl(const QUrl &url, Protocol protocol);
    /** A copy that shares the data of @p other. */
    DavUrl(const DavUrl &other);
    /** Takes over the data of @p other, which may then only be assigned to or destroyed. */
    DavUrl(DavUrl &&other) noexcept;
    /** Releases this value's reference to the shared data. */
    ~DavUrl();
    /** Shares the data of @p other. */
    DavUrl &operator=(const DavUrl &other);
    /** Takes over the data of @p other, which may then only be assigned to or destroyed. */
    DavUrl &operator=(DavUrl &&other) noexcept;

    /** The URL, user information included. */
    QUrl url() const;
    /** Sets url(). */
    void setUrl(const QUrl &url);

    /** The protocol to speak to url(). */
    Protocol protocol() const;
    /** Sets protocol(). */
    void setProtocol(Protocol protocol);

    /** The URL without user name and password, in QUrl's display form: for messages, logs and keys. */
    QString toDisplayString() const;

private:
    QSharedDataPointer<DavUrlPrivate> d;
};

/** Writes the protocol as decimal text, then the URL. */
VELMOR_EXPORT QDataStream &operator<<(QDataStream &stream, const DavUrl &url);
/** Reads what operator<< wrote; a protocol text that is no number reads as CalDav. */
VELMOR_EXPORT QDataStream &operator>>(QDataStream &stream, DavUrl &url);

} // namespace Velmor

Q_DECLARE_TYPEINFO(Velmor::DavUrl, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Velmor::DavUrl)

#endif
