// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_PLAINURL_P_H
#define VELMOR_PLAINURL_P_H

#include "velmor_export.h"

#include <QString>

// Tests for URL texts that QUrl gives back exactly as written, so that the
// hrefs of listings and multigets (thousands per sync, nearly all plain)
// need no URL parse or formatting of their own.
namespace Velmor
{
namespace PlainUrl
{

/**
 * Whether @p host, from @p from to @p to, is a lower-case ASCII host name
 * (letters, digits, "-", dots between labels) without punycode labels, which
 * QUrl shows decoded.
 */
VELMOR_AUTOTEST_EXPORT bool isPlainHost(const QString &text, int from, int to);

/**
 * Whether @p text, from @p from to its end, is an absolute path of RFC 3986
 * "pchar"s and "/", without percent-escapes and without "." or ".."
 * segments.
 */
VELMOR_AUTOTEST_EXPORT bool isPlainPath(const QString &text, int from = 0);

/**
 * Where the path of @p url starts, when @p url is an http or https URL with a
 * plain host (isPlainHost()), a port without leading zeros, no user
 * information, query or fragment, and a plain path (isPlainPath()); -1 for
 * every other text.
 */
VELMOR_AUTOTEST_EXPORT int pathStart(const QString &url);

} // namespace PlainUrl
} // namespace Velmor

#endif
