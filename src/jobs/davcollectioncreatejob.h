#ifndef VELMOR_DAVCOLLECTIONCREATEJOB_H
#define VELMOR_DAVCOLLECTIONCREATEJOB_H

#include "davcollection.h"
#include "davjobbase.h"
#include "velmor_export.h"

#include <QString>

namespace Velmor
{
class DavCollectionCreateJobPrivate;

/**
 * Creates a collection: a calendar with MKCALENDAR (RFC 4791 §5.3.1), an
 * address book with an extended MKCOL (RFC 5689, resource type
 * CARDDAV:addressbook), a GroupDAV collection with an extended MKCOL whose
 * resource type names the kind of collection.
 *
 * The collection given says where (its URL, whose protocol picks the
 * request) and how: its display name, its colour (CalDAV), and its content
 * types, which become the supported calendar components for CalDAV (events,
 * todos, journal, free-busy) or the GroupDAV collection type (the first of
 * events, todos, contacts). A description can be added with
 * setDescription(). Empty values are not sent.
 *
 * Once the server has created the collection, it is read back with a
 * PROPFIND; collection() then holds what the server reports, else the
 * collection as requested (a failed read-back does not fail the job).
 * With setOtherOriginsAllowed(false), a redirection to another origin is
 * not followed: the job fails with CollectionCreateFailed and
 * ZelIO::ErrorOtherOriginRefused.
 *
 * Errors: CollectionCreateNotAllowed for 405 or a failed
 * DAV:resource-must-be-null (something exists at the URL, or the server
 * allows no collection there), CollectionCreateRefused for 403 or any other
 * precondition the server named, CollectionCreateUnsupported for 415 and 501
 * (a server without MKCALENDAR or extended MKCOL), CollectionCreateFailed for
 * any other failure (409 without a precondition: the parent collection does
 * not exist). The preconditions and the refused properties the server named
 * are in Error::internalErrorText(). A 207 answer counts with the status of
 * its response. The job deletes itself after emitting result().
 */
class VELMOR_EXPORT DavCollectionCreateJob : public DavJobBase
{
    Q_OBJECT
public:
    /** The job that creates @p collection at its URL; @p parent may be null. */
    explicit DavCollectionCreateJob(const DavCollection &collection, QObject *parent = nullptr);

    /** The description of the new collection (CALDAV:calendar-description, CARDDAV:addressbook-description). */
    void setDescription(const QString &description);

    void start() override;

    /**
     * The new collection as the server reports it, its URL with the user
     * name and password of the requested one; the requested collection
     * when the server could not be read back. Valid once result() was
     * emitted without error.
     */
    DavCollection collection() const;

private:
    Q_DECLARE_PRIVATE(DavCollectionCreateJob)
};

} // namespace Velmor

#endif
