#ifndef VELMOR_DAVCOLLECTION_H
#define VELMOR_DAVCOLLECTION_H

#include "davurl.h"
#include "enums.h"
#include "velmor_export.h"

#include <QColor>
#include <QFlags>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QVector>

namespace Velmor
{
class DavCollectionPrivate;

/**
 * One collection (calendar, task list, journal, address book) as collection
 * discovery found it: URL and protocol, display name, content types,
 * collection tag, colour and the current user's privileges.
 *
 * Implicitly shared: copies share their data, setters detach. A moved-from
 * value may only be assigned to or destroyed.
 */
class VELMOR_EXPORT DavCollection
{
public:
    /** A list of collections. */
    typedef QVector<DavCollection> List;

    /** What a collection holds; single bits, combined with |. */
    enum ContentType {
        Events = 0x01,
        Todos = 0x02,
        Contacts = 0x04,
        FreeBusy = 0x08,
        Journal = 0x10,
        Calendar = 0x20,
    };
    /** A combination of ContentType bits. */
    Q_DECLARE_FLAGS(ContentTypes, ContentType)

    /** No content types, no privileges, an invalid colour. */
    DavCollection();
    /** Privileges All, no CTag, an invalid colour. */
    DavCollection(const DavUrl &url, const QString &displayName, ContentTypes contentTypes);
    /** A copy that shares the data of @p other. */
    DavCollection(const DavCollection &other);
    /** Takes over the data of @p other, which may then only be assigned to or destroyed. */
    DavCollection(DavCollection &&other) noexcept;
    /** Releases this value's reference to the shared data. */
    ~DavCollection();
    /** Shares the data of @p other. */
    DavCollection &operator=(const DavCollection &other);
    /** Takes over the data of @p other, which may then only be assigned to or destroyed. */
    DavCollection &operator=(DavCollection &&other) noexcept;

    /** The collection tag ("getctag"); empty when the server reported none. */
    QString CTag() const;
    /** Sets CTag(). */
    void setCTag(const QString &ctag);

    /**
     * The collection's DAV:sync-token (RFC 6578 §4), when the server sent it
     * unasked with the discovery's properties; empty otherwise. Discovery
     * does not ask for it: servers such as Radicale work the token out over
     * every member of the collection each time it is asked for. A sync
     * starts from an empty token (DavCollectionSyncJob) or from the one
     * DavSyncTokenFetchJob reads before the collection is read by other
     * means.
     */
    QString syncToken() const;
    /** Sets syncToken(). */
    void setSyncToken(const QString &token);

    /**
     * Whether the server offers sync-collection (RFC 6578) on the collection:
     * it named the report in its DAV:supported-report-set (§3.1), or sent a
     * DAV:sync-token. False by default.
     */
    bool supportsSyncCollection() const;
    /** Sets supportsSyncCollection(). */
    void setSupportsSyncCollection(bool supported);

    /** The collection's URL and protocol; after discovery with the configured user name and password. */
    DavUrl url() const;
    /** Sets url(). */
    void setUrl(const DavUrl &url);

    /** The display name ("displayname"); empty when the server reported none. */
    QString displayName() const;
    /** Sets displayName(). */
    void setDisplayName(const QString &displayName);

    /** The colour; invalid when the server reported no usable one. */
    QColor color() const;
    /** Sets color(). */
    void setColor(const QColor &color);

    /** What the collection holds, as its protocol reads it from the server's answer. */
    ContentTypes contentTypes() const;
    /** Sets contentTypes(). */
    void setContentTypes(ContentTypes contentTypes);

    /** What the current user may do with the collection. */
    Privileges privileges() const;
    /** Sets privileges(). */
    void setPrivileges(Privileges privileges);

private:
    QSharedDataPointer<DavCollectionPrivate> d;
};

} // namespace Velmor

Q_DECLARE_OPERATORS_FOR_FLAGS(Velmor::DavCollection::ContentTypes)
Q_DECLARE_TYPEINFO(Velmor::DavCollection, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Velmor::DavCollection)

#endif
