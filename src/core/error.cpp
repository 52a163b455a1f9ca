/*
 * Holds the details of a failed job and turns them into a message for the user. The constructor
 * stores the error number, the response code, the raw text and the transport's code unchecked;
 * they are weighed against each other only when a text is asked for. errorText() first handles the
 * numbers whose wording depends on more than a template, then looks through two message tables,
 * and fills in the text from translatedJobError() where the message has room for it.
 */
#include "error.h"

#include "zelio.h"
#include "zellocalizedstring.h"

using namespace Velmor;

class Velmor::ErrorPrivate : public QSharedData
{
public:
    // These defaults describe an Error without a failure: errorText() finds no message for NoError
    // and returns an empty string, and a job error code of 0 makes translatedJobError() return the
    // stored text as it is.
    ErrorNumber mErrorNumber = NoError;
    int mResponseCode = 0;
    QString mInternalErrorText;
    int mJobErrorCode = 0;
};

Error::Error()
    : d(new ErrorPrivate)
{
}

Error::Error(ErrorNumber errorNumber, int responseCode, const QString &internalErrorText, int jobErrorCode)
    : d(new ErrorPrivate)
{
    d->mErrorNumber = errorNumber;
    d->mResponseCode = responseCode;
    d->mInternalErrorText = internalErrorText;
    d->mJobErrorCode = jobErrorCode;
}

Error::Error(const Error &other) = default;
// Moving leaves the source without its data, and the getters dereference d without a check, so a
// moved-from Error may only be assigned to or destroyed.
Error::Error(Error &&other) noexcept = default;
Error::~Error() = default;
Error &Error::operator=(const Error &other) = default;
Error &Error::operator=(Error &&other) noexcept = default;

ErrorNumber Error::errorNumber() const
{
    return d->mErrorNumber;
}

int Error::responseCode() const
{
    return d->mResponseCode;
}

QString Error::internalErrorText() const
{
    return d->mInternalErrorText;
}

int Error::jobErrorCode() const
{
    return d->mJobErrorCode;
}

QString Error::translatedJobError() const
{
    // An HTTP status failure carries the server's reason phrase, which reads
    // well as it is; so does a text without any transport code.
    if (d->mJobErrorCode == ZelIO::ErrorHttpStatus || d->mJobErrorCode <= 0) {
        return d->mInternalErrorText;
    }
    // Here the stored text is only the detail that buildErrorString() works into the message for
    // the code, so it should not be shown to the user by itself.
    return ZelIO::buildErrorString(d->mJobErrorCode, d->mInternalErrorText);
}

namespace
{
// The messages whose %1 is the transport's text and %2 the response code.
const char *requestFailureMessage(ErrorNumber number)
{
    switch (number) {
    case ServerFailure:
        return "The server encountered an error that prevented it from completing your request: %1 (%2)";
    case CollectionDeleteFailed:
        return "There was a problem with the request. The collection has not been deleted from the server.\n%1 (%2).";
    case CollectionModifyFailed:
        return "There was a problem with the request. The collection has not been modified on the server.\n%1 (%2).";
    case CollectionCreateFailed:
        return "There was a problem with the request. The collection has not been created on the server.\n%1 (%2).";
    case ServiceNotFound:
        return "The server of this account could not be found.\n%1 (%2).";
    case ItemCreateFailed:
        return "There was a problem with the request. The item has not been created on the server.\n%1 (%2).";
    case ItemDeleteFailed:
        return "There was a problem with the request. The item has not been deleted from the server.\n%1 (%2).";
    case ItemModifyFailed:
        return "There was a problem with the request. The item was not modified on the server.\n%1 (%2).";
    // Null tells errorText() that the number has no message with placeholders, and it goes on to
    // plainMessage(). A number belongs in one table only: listed in both, it would get this one's
    // message.
    default:
        return nullptr;
    }
}

// The messages without any placeholder.
const char *plainMessage(ErrorNumber number)
{
    switch (number) {
    case MultigetUnsupported:
        return "Protocol for the collection does not support MULTIGET";
    case InvalidCollectionResponse:
        return "Invalid responses from backend";
    case QueryFocusError:
        return "Error setting focus for XQuery";
    case QueryInvalid:
        return "Invalid XQuery submitted by DAV implementation";
    case NothingToModify:
        return "No properties to change or remove";
    case CollectionCreateNotAllowed:
        return "The collection has not been created: something exists at that URL already, or the server allows no collection there.";
    case CollectionCreateUnsupported:
        return "The collection has not been created: the server does not support creating this kind of collection.";
    case InvalidServiceAddress:
        return "This is neither an e-mail address, nor a domain, nor an http or https URL.";
    case ServiceNotOffered:
        return "The domain says that it offers no such service.";
    case PrincipalNotFound:
        return "The server did not name the user's principal.";
    case SyncCollectionUnsupported:
        return "Protocol for the collection does not support synchronizing changes";
    case SyncCollectionRefused:
        return "The server does not support synchronizing the changes of this collection.";
    case SyncTokenInvalid:
        return "The server no longer knows the synchronization state of this collection; it has to be synchronized again from the start.";
    case SyncCollectionIncomplete:
        return "The server kept returning only part of the changes of this collection.";
    case ItemsQueryUnsupported:
        return "Protocol for the collection does not support fetching items with a query";
    case ItemsQueryRefused:
        return "The server does not support fetching the items of this collection with a query.";
    case ItemsQueryTruncated:
        return "The server returned only part of the items of this collection.";
    case ItemListFailed:
        return "There was a problem with the request.";
    case MimeTypesUnsupported:
        return "There was a problem with the request. The requested MIME types are not supported.";
    // A number found in neither table and not handled by errorText() itself ends up with an empty
    // message, so a new ErrorNumber needs an entry in one of them or a branch there.
    default:
        return nullptr;
    }
}

const char *const domain = "zavuvuror";
} // namespace

QString Error::errorText() const
{
    const QString jobError = translatedJobError();
    const ErrorNumber number = d->mErrorNumber;
    // When the transport failed, its own text and number say what went
    // wrong (a size limit, a timeout, a redirection refused); the status of
    // an answer before the failure never stands in for them.
    const bool transportFailed = ZelIO::isTransportFailure(d->mJobErrorCode);
    // If an answer with status 207 breaks off in a transport failure, the number shown is the job
    // error code, not 207.
    const int code = transportFailed ? d->mJobErrorCode : d->mResponseCode;

    // This has to come before the next branch, which looks at the response code alone: a transfer
    // that failed after a 200 would read "HTTP error (200)" there.
    if (number == RequestFailed && transportFailed) {
        return zeli18nd(domain, "There was a problem with the request.\n%1 (%2).").subs(jobError).subs(code).toString();
    }

    if (number == RequestFailed) {
        // The transport's text stays out of this one: the status says enough.
        const char *reason = nullptr;
        // A 404 gives "Resource not found (404)" on the second line of the message, a 500 gives
        // "HTTP error (500)". The default also takes a response code of 0, when none was recorded.
        switch (d->mResponseCode) {
        case 401:
            reason = "Invalid username/password";
            break;
        case 403:
            reason = "Access forbidden";
            break;
        case 404:
            reason = "Resource not found";
            break;
        default:
            reason = "HTTP error";
            break;
        }
        return zeli18nd(domain, "There was a problem with the request.\n%1 (%2).")
            .subs(zeli18nd(domain, reason).toString())
            .subs(d->mResponseCode)
            .toString();
    }

    // For these two the stored text is appended raw as the server's explanation, without going
    // through translatedJobError(), and no code is shown.
    if (number == PropertyUpdateRejected || number == CollectionCreateRefused) {
        QString text = zeli18nd(domain,
                                number == PropertyUpdateRejected ? "There was an error when modifying the properties"
                                                                 : "The server refused to create the collection.")
                           .toString();
        // Without this test an empty explanation would leave the "more information" heading with
        // nothing below it.
        if (!d->mInternalErrorText.isEmpty()) {
            text += zeli18nd(domain, "\nThe server returned more information:\n%1").subs(d->mInternalErrorText).toString();
        }
        return text;
    }

    if (const char *message = requestFailureMessage(number)) {
        // The order of the subs() calls matters: the first fills %1, the second %2.
        // ItemDeleteFailed with response code 423, the text "Locked" and no transport failure ends
        // in "Locked (423)."
        return zeli18nd(domain, message).subs(jobError).subs(code).toString();
    }

    if (const char *message = plainMessage(number)) {
        return zeli18nd(domain, message).toString();
    }

    // Reached by NoError and by numbers that neither table knows; callers get an empty string, not
    // a general message.
    return QString();
}
