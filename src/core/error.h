#ifndef VELMOR_ERROR_H
#define VELMOR_ERROR_H

#include "velmor_export.h"

#include <QSharedDataPointer>
#include <QString>

namespace Velmor
{

/**
 * The library's error numbers, grouped in hundreds: 300s for requests and
 * collections, 400s for items. The underlying type is fixed to int: a job's
 * error() may hold other numbers (a transport code, a status plus 100), and
 * Error takes any of them.
 */
enum ErrorNumber : int {
    NoError = 0, ///< Success.
    RequestFailed = 300, ///< A request failed: fetch, multiget, listing, discovery, home sets, principal search.
    MultigetUnsupported = 301, ///< Multiget asked of a protocol without it (GroupDAV); nothing was sent.
    ServerFailure = 302, ///< The server answered a principal search with a 5xx status.
    CollectionDeleteFailed = 310, ///< DavCollectionDeleteJob failed.
    InvalidCollectionResponse = 320, ///< A discovery, listing or multiget answer with a success status was no multistatus document.
    QueryFocusError = 321, ///< Not set by any job; kept with its message.
    QueryInvalid = 322, ///< Not set by any job; kept with its message.
    CollectionModifyFailed = 330, ///< DavCollectionModifyJob's request failed.
    NothingToModify = 331, ///< DavCollectionModifyJob started with no change recorded; nothing was sent.
    PropertyUpdateRejected = 332, ///< The server refused a property of a PROPPATCH; its explanation is in internalErrorText().
    CollectionCreateFailed = 340, ///< DavCollectionCreateJob's request failed.
    CollectionCreateNotAllowed = 341, ///< 405 to a creation: something exists at the URL already, or no collection may be made there.
    CollectionCreateRefused = 342, ///< 403 to a creation; the precondition or the properties the server named are in internalErrorText().
    CollectionCreateUnsupported = 343, ///< 415 or 501 to a creation: the server has no such method, or no request body for it.
    InvalidServiceAddress = 350, ///< DavServiceDiscoveryJob got no e-mail address, domain or URL; nothing was sent.
    ServiceNotOffered = 351, ///< The DNS says the domain offers no such service (RFC 2782: a target of ".").
    ServiceNotFound = 352, ///< Neither DNS nor the well-known URL led to the service; the last answer's status is kept.
    PrincipalNotFound = 353, ///< The context path named no principal of the user (RFC 5397).
    SyncCollectionUnsupported = 360, ///< sync-collection asked of a protocol without REPORT (GroupDAV); nothing was sent.
    SyncCollectionRefused = 361, ///< The server refused sync-collection on the collection (RFC 6578 §3.1: the report is not supported there).
    SyncTokenInvalid = 362, ///< The server no longer accepts the sync token (RFC 6578 §3.2, DAV:valid-sync-token): sync again from an empty token.
    SyncCollectionIncomplete = 363, ///< A truncated sync-collection answer (507) was followed up without the token moving on.
    ItemCreateFailed = 400, ///< DavItemCreateJob failed; hasConflict() when something exists at the URL already.
    ItemDeleteFailed = 410, ///< DavItemDeleteJob failed; hasConflict() when the item changed on the server.
    ItemModifyFailed = 420, ///< DavItemModifyJob failed; hasConflict() when the item changed on the server.
    ItemListFailed = 430, ///< Not set by any job; kept with its message.
    MimeTypesUnsupported = 431, ///< The MIME-type filter of DavItemsListJob or DavItemsQueryJob left no query to send; nothing was sent.
    ItemsQueryUnsupported = 432, ///< A query with data asked of a protocol without REPORT (GroupDAV); nothing was sent.
    ItemsQueryRefused = 433, ///< The server refused the query with data (400, 403, 405, 415, 422 or 501): list and multiget instead.
    ItemsQueryTruncated = 434, ///< The server answered the query with data with only part of the items (507, RFC 4918 §11.5).
};

class ErrorPrivate;

/**
 * The failure of a job, as a value: the error number, the HTTP status of the
 * failed request, the transport's error code and text (or a server's
 * explanation). Immutable; copies share their data.
 */
class VELMOR_EXPORT Error
{
public:
    /** NoError, response code 0, no text. */
    Error();
    /** A failure with the given error number, HTTP status, explanation and transport error code. */
    Error(ErrorNumber errorNumber, int responseCode, const QString &internalErrorText, int jobErrorCode);
    /** A copy that shares the data of @p other. */
    Error(const Error &other);
    /** Takes over the data of @p other, which may then only be assigned to or destroyed. */
    Error(Error &&other) noexcept;
    /** Releases this value's reference to the shared data. */
    ~Error();
    /** Shares the data of @p other. */
    Error &operator=(const Error &other);
    /** Takes over the data of @p other, which may then only be assigned to or destroyed. */
    Error &operator=(Error &&other) noexcept;

    /** What failed; NoError when nothing did. */
    ErrorNumber errorNumber() const;
    /** The HTTP status of the failed request; 0 when there was no answer. */
    int responseCode() const;
    /** The transport's error text, or the server's explanation. */
    QString internalErrorText() const;
    /** The transport's error code (ZelIO::Error). */
    int jobErrorCode() const;

    /** The transport's error as a readable text. */
    QString translatedJobError() const;
    /** The user-visible message for this failure; empty for NoError. */
    QString errorText() const;

private:
    QSharedDataPointer<ErrorPrivate> d;
};

} // namespace Velmor

Q_DECLARE_TYPEINFO(Velmor::Error, Q_MOVABLE_TYPE);

#endif
