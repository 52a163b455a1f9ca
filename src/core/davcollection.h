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
    Q_DECLARE_FLAGS(ContentTypes, ContentType)

    /** No content types, no privileges, an invalid colour. */
    DavCollection();
    /** Privileges All, no CTag, an invalid colour. */
    DavCollection(const DavUrl &url, const QString &displayName, ContentTypes contentTypes);
    DavCollection(const DavCollection &other);
    DavCollection(DavCollection &&other) noexcept;
    ~DavCollection();
    DavCollection &operator=(const DavCollection &other);
    DavCollection &operator=(DavCollection &&other) noexcept;

    /** The collection tag ("getctag"); empty when the server reported none. */
    QString CTag() const;
    void setCTag(const QString &ctag);

    DavUrl url() const;
    void setUrl(const DavUrl &url);

    QString displayName() const;
    void setDisplayName(const QString &displayName);

    /** The colour; invalid when the server reported no usable one. */
    QColor color() const;
    void setColor(const QColor &color);

    ContentTypes contentTypes() const;
    void setContentTypes(ContentTypes contentTypes);

    /** What the current user may do with the collection. */
    Privileges privileges() const;
    void setPrivileges(Privileges privileges);

private:
    QSharedDataPointer<DavCollectionPrivate> d;
};

} // namespace Velmor

Q_DECLARE_OPERATORS_FOR_FLAGS(Velmor::DavCollection::ContentTypes)
Q_DECLARE_TYPEINFO(Velmor::DavCollection, Q_MOVABLE_TYPE);
Q_DECLARE_METATYPE(Velmor::DavCollection)

#endif
