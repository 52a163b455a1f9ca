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

bool isSchemeChar(ushort c, bool first)
{
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

bool isPlainAuthorityChar(ushort c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_' || c == ':';
}

// Characters that QUrl keeps as they are in a path, whatever the parsing
// mode and whatever the output format: RFC 3986 unreserved, sub-delims,
// ":", "@" and "/". No "%": QUrl normalises escapes.
bool isPlainPathChar(ushort c)
{
    static const auto plain = asciiTable("-._~!$&'()*+,;=:@/0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    return c < 0x80 && plain[c];
}

/**
 * Whether @p href is "scheme://host[:port]/path" with a path that QUrl
 * would hand back unchanged (and no query or fragment); @p pathStart is
 * then where the path begins. Such a URL, the usual item URL in display
 * form, needs no QUrl to find its last segment.
 */
bool isPlainUrl(const QString &href, int *pathStart)
{
    const ushort *c = href.utf16();
    const int size = href.size();
    int i = 0;
    while (i < size && isSchemeChar(c[i], i == 0)) {
        ++i;
    }
    if (i == 0 || size - i < 3 || c[i] != ':' || c[i + 1] != '/' || c[i + 2] != '/') {
        return false;
    }
    for (i += 3; i < size && c[i] != '/'; ++i) {
        if (!isPlainAuthorityChar(c[i])) {
            return false;
        }
    }
    *pathStart = i;
    for (; i < size; ++i) {
        if (!isPlainPathChar(c[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

QString shortHash(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
}

QString lastSegment(const QString &href)
{
    int pathStart = 0;
    if (isPlainUrl(href, &pathStart)) {
        int end = href.size();
        while (end > pathStart && href.at(end - 1) == QLatin1Char('/')) {
            --end;
        }
        const int slash = href.lastIndexOf(QLatin1Char('/'), end - 1);
        return end > pathStart ? href.mid(slash + 1, end - slash - 1) : QString();
    }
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
    const QList<QByteArray> segments = path.split('/');
    for (auto it = segments.crbegin(); it != segments.crend(); ++it) {
        if (!it->isEmpty()) {
            return QUrl::fromPercentEncoding(*it);
        }
    }
    return QString();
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

QString itemFileName(const QString &href, const QString &extension)
{
    const QString segment = lastSegment(href);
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
    if (!taken.contains(name)) {
        return name;
    }
    // Keep the extension (".ics", ".vcf") at the end; folder names have none.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    const bool hasExtension = dot > 0 && name.size() - dot <= 5;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    const QString hashed = stem + QLatin1Char('-') + shortHash(seed);
    QString candidate = hashed + extension;
    for (int n = 2; taken.contains(candidate); ++n) {
        candidate = hashed + QLatin1Char('-') + QString::number(n) + extension;
    }
    return candidate;
}

} // namespace SafeName
} // namespace VelmorTool
