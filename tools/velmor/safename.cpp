#include "safename.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QVector>

#include <array>
#include <string_view>

namespace VelmorTool
{
namespace SafeName
{

namespace
{

/** A table of the ASCII characters in @p chars. */
std::array<bool, 128> asciiTable(std::string_view chars)
{
    std::array<bool, 128> table{};
    for (const char c : chars) {
        table[size_t(c)] = true;
    }
    return table;
}

bool isAllowedChar(QChar c)
{
    // Characters that mean something to some file system (separators, ":",
    // wildcards, quotes, "<>|") or to a terminal (controls) are left out.
    // Outside ASCII only letters and digits.
    static const auto ascii = asciiTable("-_.@+=~, %()!#&'0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    return c.unicode() < 0x80 ? ascii[c.unicode()] : c.isLetterOrNumber();
}

// Replaces every character that is not allowed, and drops leading dots so
// that the result can never be hidden, "." or "..".
QString cleaned(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        out.append(isAllowedChar(c) ? c : QLatin1Char('_'));
    }
    int dots = 0;
    while (dots < out.size() && out.at(dots) == QLatin1Char('.')) {
        ++dots;
    }
    out.remove(0, dots);
    if (out.size() > 60) {
        out.truncate(60);
    }
    return out;
}

QString replacement(const QString &base, const QString &href, const QString &fallback, const QString &extension)
{
    QString name = cleaned(base);
    if (name.isEmpty() || name.count(QLatin1Char('_')) == name.size()) {
        name = fallback;
    }
    return name + QLatin1Char('-') + shortHash(href) + extension;
}

} // namespace

QString shortHash(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
}

QString lastSegment(const QString &href)
{
    // Split the still-encoded path, so that an escaped "/" cannot create a
    // segment boundary, then decode the one segment taken.
    QByteArray path;
    if (href.startsWith(QLatin1Char('/'))) {
        path = href.toUtf8();
        const int query = path.indexOf('?');
        if (query >= 0) {
            path.truncate(query);
        }
    } else {
        path = QUrl(href).path(QUrl::FullyEncoded).toUtf8();
    }
    // The last segment that is not empty, found from the end: nothing of
    // the rest of the path is copied.
    int end = path.size();
    while (end > 0 && path.at(end - 1) == '/') {
        --end;
    }
    const int start = path.lastIndexOf('/', end - 1) + 1;
    return end > start ? QUrl::fromPercentEncoding(path.mid(start, end - start)) : QString();
}

bool isSafe(const QString &name)
{
    if (name.isEmpty() || name.size() > MaxLength || name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    for (const QChar c : name) {
        if (!isAllowedChar(c)) {
            return false;
        }
    }
    return true;
}

namespace
{
QString itemFileNameOf(const QString &segment, const QString &href, const QString &extension)
{
    if (segment.size() > extension.size() && segment.endsWith(extension) && isSafe(segment)) {
        return segment; // the usual name ("<uid>.ics"), without a copy
    }
    const QString base = segment.endsWith(extension, Qt::CaseInsensitive) ? segment.left(segment.size() - extension.size()) : segment;
    const QString name = base + extension;
    if (!base.isEmpty() && isSafe(name)) {
        return name;
    }
    return replacement(base, href, QStringLiteral("item"), extension);
}
} // namespace

QString itemFileName(const QString &href, const QString &extension)
{
    return itemFileNameOf(lastSegment(href), href, extension);
}

QString itemFileName(const QUrl &url, const QString &href, const QString &extension)
{
    // The path alone is an absolute path: lastSegment() splits it without a QUrl.
    return itemFileNameOf(lastSegment(url.path(QUrl::FullyEncoded)), href, extension);
}

QString collectionFolderName(const QString &href)
{
    const QString segment = lastSegment(href);
    if (isSafe(segment)) {
        return segment;
    }
    return replacement(segment, href, QStringLiteral("collection"), QString());
}

QString unique(const QString &name, const QSet<QString> &taken, const QString &seed)
{
    return unique(
        name,
        [&taken](const QString &candidate) {
            return taken.contains(candidate);
        },
        seed);
}

QString unique(const QString &name, const std::function<bool(const QString &)> &isTaken, const QString &seed)
{
    if (!isTaken(name)) {
        return name;
    }
    // Keep the extension (".ics", ".vcf") at the end; folder names have none.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && name.size() - dot <= 5;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    const QString hashed = stem + QLatin1Char('-') + shortHash(seed);
    QString candidate = hashed + extension;
    for (int n = 2; isTaken(candidate); ++n) {
        candidate = hashed + QLatin1Char('-') + QString::number(n) + extension;
    }
    return candidate;
}

} // namespace SafeName
} // namespace VelmorTool
