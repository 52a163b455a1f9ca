#include "plainurl_p.h"

#include <cstring>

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
    return previous != '.' && !text.midRef(from, to - from).contains(QLatin1String("xn--"));
}

bool isPlainPath(const QString &text, int from)
{
    const int size = text.size();
    const QChar *chars = text.constData();
    if (from >= size || chars[from] != QLatin1Char('/')) {
        return false;
    }
    int segmentStart = from + 1;
    for (int at = from + 1; at <= size; ++at) {
        const ushort c = at < size ? chars[at].unicode() : '/';
        if (c == '/') {
            const int length = at - segmentStart;
            if ((length == 1 || length == 2) && chars[segmentStart] == QLatin1Char('.') && chars[at - 1] == QLatin1Char('.')) {
                return false;
            }
            segmentStart = at + 1;
        } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                     || (c > 0 && c < 128 && std::strchr("-._~!$&'()*+,;=:@", c)))) {
            return false;
        }
    }
    return true;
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
