#ifndef VELMORTOOL_JSONSTRING_H
#define VELMORTOOL_JSONSTRING_H

#include <QByteArray>
#include <QString>

/**
 * JSON strings (RFC 8259 §7) as the state file writes them: UTF-8, with "\""
 * and "\\" for the quote and the backslash, "\u00XX" (lower-case hex) for
 * the control characters and no other escape.
 */
namespace VelmorTool
{
namespace JsonString
{

/**
 * The most bytes write() puts out for @p text: six for an escaped ASCII
 * unit, at most three of UTF-8 for any other, and the quotes.
 */
inline qsizetype maxSize(const QString &text)
{
    return 6 * qsizetype(text.size()) + 2;
}

/**
 * Writes @p text quoted at @p out, which has room for maxSize(text) bytes;
 * returns the end. Runs of ASCII that need no escape are copied many units
 * at a time.
 */
char *write(char *out, const QString &text);

/**
 * write() the general way, one byte of the UTF-8 text at a time. It gives
 * the same bytes for every text; write() takes this way for text outside
 * ASCII.
 */
char *writeGeneral(char *out, const QString &text);

/** Appends write() of @p text to @p out. */
void append(QByteArray &out, const QString &text);

} // namespace JsonString
} // namespace VelmorTool

#endif
