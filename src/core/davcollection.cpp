/*
 * Holds the properties of one DAV collection as a value type whose fields live in a
 * reference-counted private object. Setters reach that object through the non-const d, which
 * clones it first when another copy still refers to it; the const getters read it without cloning.
 * Both constructors allocate the object, so the accessors use d unchecked, which holds until a
 * move leaves d null.
 */
#include "davcollection.h"

using namespace Velmor;

class Velmor::DavCollectionPrivate : public QSharedData
{
public:
    DavCollection::ContentTypes mContentTypes;
    QString mCTag;
    QString mSyncToken;
    // Needs its initializer: a plain bool, unlike the strings, would otherwise start
    // indeterminate.
    bool mSupportsSyncCollection = false;
    DavUrl mUrl;
    QString mDisplayName;
    QColor mColor;
    Privileges mPrivileges;
};

DavCollection::DavCollection()
    : d(new DavCollectionPrivate)
{
}

DavCollection::DavCollection(const DavUrl &url, const QString &displayName, ContentTypes contentTypes)
    : d(new DavCollectionPrivate)
{
    d->mUrl = url;
    d->mDisplayName = displayName;
    d->mContentTypes = contentTypes;
    // Replaces the empty set left by default construction, so everything is permitted until
    // setPrivileges() narrows it.
    d->mPrivileges = All;
}

// Defaulted here, not in the header, because QSharedDataPointer needs the complete private class
// to clone or delete it.
DavCollection::DavCollection(const DavCollection &other) = default;
DavCollection::DavCollection(DavCollection &&other) noexcept = default;
DavCollection::~DavCollection() = default;
DavCollection &DavCollection::operator=(const DavCollection &other) = default;
DavCollection &DavCollection::operator=(DavCollection &&other) noexcept = default;

QString DavCollection::CTag() const
{
    return d->mCTag;
}

void DavCollection::setCTag(const QString &ctag)
{
    d->mCTag = ctag;
}

QString DavCollection::syncToken() const
{
    return d->mSyncToken;
}

void DavCollection::setSyncToken(const QString &token)
{
    d->mSyncToken = token;
}

bool DavCollection::supportsSyncCollection() const
{
    return d->mSupportsSyncCollection;
}

void DavCollection::setSupportsSyncCollection(bool supported)
{
    d->mSupportsSyncCollection = supported;
}

DavUrl DavCollection::url() const
{
    return d->mUrl;
}

void DavCollection::setUrl(const DavUrl &url)
{
    d->mUrl = url;
}

QString DavCollection::displayName() const
{
    return d->mDisplayName;
}

void DavCollection::setDisplayName(const QString &displayName)
{
    d->mDisplayName = displayName;
}

QColor DavCollection::color() const
{
    return d->mColor;
}

void DavCollection::setColor(const QColor &color)
{
    d->mColor = color;
}

DavCollection::ContentTypes DavCollection::contentTypes() const
{
    return d->mContentTypes;
}

void DavCollection::setContentTypes(ContentTypes contentTypes)
{
    d->mContentTypes = contentTypes;
}

Privileges DavCollection::privileges() const
{
    return d->mPrivileges;
}

void DavCollection::setPrivileges(Privileges privileges)
{
    d->mPrivileges = privileges;
}
