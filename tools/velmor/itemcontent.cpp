/*
 * Scans an item's raw bytes for line ends instead of parsing the format; the two functions keep no
 * state and do not rely on each other.
 */
#include "itemcontent.h"

#include <QList>

namespace VelmorTool
{
namespace ItemContent
{

bool looksValid(const QByteArray &data, bool contacts)
{
    const QByteArray text = data.trimmed();
    const QByteArray kind = contacts ? QByteArrayLiteral("VCARD") : QByteArrayLiteral("VCALENDAR");
    const int firstEnd = text.indexOf('\n');
    const int lastStart = text.lastIndexOf('\n');
    if (firstEnd < 0 || lastStart < 0) {
        return false;
    }
    // The inner trimmed() takes off the "\r" that CRLF line ends leave on the first line.
    return text.left(firstEnd).trimmed().toUpper() == "BEGIN:" + kind && text.mid(lastStart + 1).trimmed().toUpper() == "END:" + kind;
}

QString uid(const QByteArray &data)
{
    int start = 0;
    while (start < data.size()) {
        int end = data.indexOf('\n', start);
        if (end < 0) {
            end = data.size();
        }
        // "UID:value" or "UID;param=x:value".
        if (end - start > 4 && qstrnicmp(data.constData() + start, "UID", 3) == 0 && (data.at(start + 3) == ':' || data.at(start + 3) == ';')) {
            // The search may run past this line, hence the check against end. "UID;X=a:b" gives
            // "b".
            const int colon = data.indexOf(':', start + 3);
            if (colon >= 0 && colon < end) {
                return QString::fromUtf8(data.mid(colon + 1, end - colon - 1).trimmed());
            }
        }
        start = end + 1;
    }
    return QString();
}

} // namespace ItemContent
} // namespace VelmorTool
