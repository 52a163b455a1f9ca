// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef ZELIOEXPLANATION_P_H
#define ZELIOEXPLANATION_P_H

#include "velmor_export.h"

#include <QByteArray>
#include <QString>

namespace ZelIO
{

/** The longest explanation serverExplanation() gives, in characters. */
constexpr int MaxExplanationLength = 200;

/**
 * What a server says for people in the body of an error answer (400 to
 * 599), read from @p body of the media type @p contentType:
 *  - an XML DAV:error body (RFC 4918 §16): the SabreDAV "message" element's
 *    text when there is one, else the names of the precondition and
 *    postcondition elements it holds ("valid-calendar-data");
 *  - a text/plain body: its first line that is not blank.
 * Anything else, an HTML page above all, gives nothing: markup is never
 * shown. Control and format characters are left out, blanks folded, and the
 * text is cut to MaxExplanationLength characters. Empty when there is
 * nothing to show.
 */
VELMOR_AUTOTEST_EXPORT QString serverExplanation(const QByteArray &body, const QByteArray &contentType);

} // namespace ZelIO

#endif
