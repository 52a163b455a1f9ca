// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_HTTPHEADERS_P_H
#define VELMOR_HTTPHEADERS_P_H

#include "velmor_export.h"

#include <QString>
#include <QUrl>

namespace Velmor
{
// Reading the transport's "HTTP-Headers" metadata ("Name: value" lines
// joined by "\n") and applying what the jobs learn from it.
namespace HttpHeaders
{
/**
 * The value of the last line of @p headers that begins with @p name
 * followed by a colon, in any letter case: the text after the line's first
 * blank, later blanks kept. Empty when no line matches or the matching line
 * has no blank.
 */
VELMOR_AUTOTEST_EXPORT QString lastValue(const QString &headers, const QString &name);

/** The last "ETag" value of @p headers; empty when there is none. */
VELMOR_AUTOTEST_EXPORT QString etag(const QString &headers);

/**
 * Where the last "Location" of @p headers points: @p requestUrl when there
 * is none; @p requestUrl with its path replaced when it is an absolute path;
 * a relative reference resolved against @p requestUrl; otherwise the
 * location read as a complete URL.
 */
VELMOR_AUTOTEST_EXPORT QUrl locationUrl(const QString &headers, const QUrl &requestUrl);

/**
 * Where an item is after a successful PUT to @p requestUrl, or where a
 * redirection sends it: locationUrl(), with the credentials of the item's
 * URL @p itemUrl only when it has the origin of @p itemUrl
 * (ZelIO::withCredentialsOf()).
 */
VELMOR_AUTOTEST_EXPORT QUrl itemLocation(const QString &headers, const QUrl &requestUrl, const QUrl &itemUrl);
} // namespace HttpHeaders
} // namespace Velmor

#endif
