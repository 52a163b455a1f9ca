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
    NoError = 0,
    RequestFailed = 300,
    MultigetUnsupported = 301,
    ServerFailure = 302,
    CollectionDeleteFailed = 310,
    InvalidCollectionResponse = 320,
    QueryFocusError = 321,
    QueryInvalid = 322,
    CollectionModifyFailed = 330,
    NothingToModify = 331,
    PropertyUpdateRejected = 332,
    ItemCreateFailed = 400,
    ItemDeleteFailed = 410,
    ItemModifyFailed = 420,
    ItemListFailed = 430,
    MimeTypesUnsupported = 431,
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
    Error(ErrorNumber errorNumber, int responseCode, const QString &internalErrorText, int jobErrorCode);
    Error(const Error &other);
    Error(Error &&other) noexcept;
    ~Error();
    Error &operator=(const Error &other);
    Error &operator=(Error &&other) noexcept;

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
