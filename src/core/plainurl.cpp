/*
 * Decides by scanning characters whether a URL text or a path has a simple, already normal form.
 * pathStart() steps over the scheme, hands what precedes the next "/" or ":" to isPlainHost(),
 * checks a port if there is one, and leaves the rest to isPlainPath(). A refusal says only that
 * the text is not of this form, not that it is invalid.
 */
#include "plainurl_p.h"

namespace Velmor
{
namespace PlainUrl
{

bool isPlainHost(const QString &text, int from, int to)
{
    if (from >= to || to > text.size()) {
        return false;
    }
    const QChar *chars = text.constData();
    // Starting as if after a dot refuses a leading dot by the same test as an empty label: ".a"
    // and "a..b" both fail.
    ushort previous = '.';
    for (int at = from; at < to; ++at) {
        const ushort c = chars[at].unicode();
        const bool dot = c == '.';
        if (!(dot || c == '-' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) || (dot && previous == '.')) {
            return false;
        }
        previous = c;
    }
    // A trailing dot is kept or not by rules of its own.
    return previous != '.' && !QStringView(text).mid(from, to - from).contains(QLatin1String("xn--"));
}

namespace
{

/** The RFC 3986 "pchar"s that stand for themselves: unreserved, sub-delims, ":" and "@". */
struct PathCharacters {
    bool plain[128] = {};

    constexpr PathCharacters()
    {
        for (int c = 'a'; c <= 'z'; ++c) {
            plain[c] = true;
            plain[c - 'a' + 'A'] = true;
        }
        for (int c = '0'; c <= '9'; ++c) {
            plain[c] = true;
        }
        // "%", "?" and "#" are absent, so escapes, queries and fragments are refused; "/" is
        // absent because it must end a segment.
        for (const char *c = "-._~!$&'()*+,;=:@"; *c; ++c) {
            plain[int(*c)] = true;
        }
    }
};

constexpr PathCharacters pathCharacters;

} // namespace

bool isPlainPath(const QString &text, int from)
{
    const int size = text.size();
    const QChar *chars = text.constData();
    if (from >= size || chars[from] != QLatin1Char('/')) {
        return false;
    }
    // Every href of a listing passes here: one table look-up per character,
    // and a look at each segment's length where it ends.
    const QChar *const end = chars + size;
    const QChar *segment = chars + from + 1;
    for (const QChar *at = segment;; ++at) {
        // The end reads as a "/", so the last segment gets the same dot check without reading past
        // the text.
        const ushort c = at < end ? at->unicode() : '/';
        if (c < 128 && pathCharacters.plain[c]) {
            continue;
        }
        if (c != '/') {
            return false;
        }
        const auto length = at - segment;
        // First and last character suffice at these lengths: "." and ".." are refused, ".a" and
        // "..." pass.
        if ((length == 1 || length == 2) && segment->unicode() == '.' && at[-1].unicode() == '.') {
            return false;
        }
        if (at >= end) {
            return true;
        }
        segment = at + 1;
    }
}

int pathStart(const QString &url)
{
    int at;
    if (url.startsWith(QLatin1String("https://"))) {
        at = 8;
    } else if (url.startsWith(QLatin1String("http://"))) {
        at = 7;
    } else {
        return -1;
    }
    const int size = url.size();
    const int hostStart = at;
    while (at < size && url.at(at) != QLatin1Char('/') && url.at(at) != QLatin1Char(':')) {
        ++at;
    }
    if (!isPlainHost(url, hostStart, at)) {
        return -1;
    }
    if (at < size && url.at(at) == QLatin1Char(':')) {
        const int portStart = ++at;
        int port = 0;
        for (; at < size && url.at(at) >= QLatin1Char('0') && url.at(at) <= QLatin1Char('9'); ++at) {
            port = port * 10 + (url.at(at).unicode() - '0');
            // Tested after each digit, so the value never exceeds 655359 and cannot overflow.
            if (port > 65535) {
                return -1;
            }
        }
        if (at == portStart || url.at(portStart) == QLatin1Char('0')) {
            return -1;
        }
    }
    return isPlainPath(url, at) ? at : -1;
}

} // namespace PlainUrl
} // namespace Velmor
