#ifndef VELMORTOOL_SAFENAME_H
#define VELMORTOOL_SAFENAME_H

#include <QSet>
#include <QString>

#include <functional>

class QUrl;

/**
 * File and folder names for the local mirror, made from the server's hrefs.
 *
 * A server chooses its hrefs; the mirror must never let one of them name a
 * place outside the sync folder or one of the tool's own hidden files. A name
 * is therefore taken from the last path segment of the href only, after
 * percent-decoding, and kept only when it is plainly harmless: letters,
 * digits, blanks and "-_.@+=~,%()!#&'" only (a name that is portable between file systems), not starting with ".", and not too long.
 * Anything else is replaced by a cleaned name with a short hash of the whole
 * href, so that different hrefs still give different names.
 */
namespace VelmorTool
{
namespace SafeName
{

/** The longest name kept as it is. */
constexpr int MaxLength = 100;

/**
 * The last non-empty segment of the path of @p href (a URL or an absolute
 * path), percent-decoded. A "%2F" inside a segment decodes to "/" and stays
 * part of that segment.
 */
QString lastSegment(const QString &href);

/** Whether @p name may be used as a file or folder name inside the sync folder as it is. */
bool isSafe(const QString &name);

/**
 * The file name of an item: the href's last segment with @p extension
 * (".ics", ".vcf") ensured, or a safe replacement.
 */
QString itemFileName(const QString &href, const QString &extension);
/** itemFileName() of the href @p href whose URL @p url is parsed already: the same name, without parsing it again. */
QString itemFileName(const QUrl &url, const QString &href, const QString &extension);

/** The folder name of a collection: the href's last segment, or a safe replacement. */
QString collectionFolderName(const QString &href);

/**
 * @p name when @p taken does not hold it; otherwise the name with a short
 * hash of @p seed (and, if need be, a counter) before its extension.
 */
QString unique(const QString &name, const QSet<QString> &taken, const QString &seed);
/** unique() against names that @p isTaken says are in use (the files of a folder, say). */
QString unique(const QString &name, const std::function<bool(const QString &)> &isTaken, const QString &seed);

/** Eight hexadecimal digits of the SHA-1 of @p text. */
QString shortHash(const QString &text);

} // namespace SafeName
} // namespace VelmorTool

#endif
