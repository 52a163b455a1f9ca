#include "syncstate.h"

#include "atomicfile.h"
#include "safename.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace VelmorTool
{

namespace
{
constexpr int FormatVersion = 1;

/** Writes @p units (bytes of UTF-8, or UTF-16 units below 0x80) as the inside of a JSON string at @p out; returns the end. */
template<typename Unit>
char *writeJsonEscaped(char *out, const Unit *units, qsizetype count)
{
    static const char hex[] = "0123456789abcdef";
    for (const Unit *unit = units; unit != units + count; ++unit) {
        const auto c = static_cast<unsigned>(static_cast<std::make_unsigned_t<Unit>>(*unit));
        if (c == '"' || c == '\\') {
            *out++ = '\\';
            *out++ = char(c);
        } else if (c < 0x20) {
            *out++ = '\\';
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = hex[c >> 4];
            *out++ = hex[c & 0xf];
        } else {
            *out++ = char(c);
        }
    }
    return out;
}

/** Appends @p text as a JSON string (RFC 8259 §7): quoted, with the escapes it needs. */
void appendJsonString(QByteArray &out, const QString &text)
{
    // Straight into the output, at most six bytes for each unit: ASCII text
    // (keys, file names, ETags) without a UTF-8 copy first.
    const ushort *utf16 = text.utf16();
    const bool ascii = std::all_of(utf16, utf16 + text.size(), [](ushort c) {
        return c < 0x80;
    });
    const QByteArray utf8 = ascii ? QByteArray() : text.toUtf8();
    const qsizetype count = ascii ? text.size() : utf8.size();
    const qsizetype start = out.size();
    out.resize(start + 6 * count + 2);
    char *end = out.data() + start;
    *end++ = '"';
    end = ascii ? writeJsonEscaped(end, utf16, count) : writeJsonEscaped(end, utf8.constData(), count);
    *end++ = '"';
    out.resize(end - out.constData());
}

/** Appends the members of an "items" object: one line per item, sorted by key. */
void appendItems(QByteArray &out, const QHash<QString, ItemState> &items)
{
    std::vector<QHash<QString, ItemState>::const_iterator> sorted;
    sorted.reserve(items.size());
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        sorted.push_back(it);
    }
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        return a.key() < b.key();
    });
    for (const auto &it : sorted) {
        out += out.isEmpty() ? "\n    " : ",\n    ";
        appendJsonString(out, it.key());
        out += ": {\"file\": ";
        appendJsonString(out, it->file);
        out += ", \"etag\": ";
        appendJsonString(out, it->etag);
        out += '}';
    }
}

QByteArray itemsText(const QHash<QString, ItemState> &items)
{
    QByteArray out;
    out.reserve(items.size() * 160);
    appendItems(out, items);
    return out;
}
} // namespace

QString SyncState::fileName()
{
    return QStringLiteral(".velmor-state.json");
}

QSet<QString> SyncState::folders() const
{
    QSet<QString> result;
    for (const CollectionState &collection : collections) {
        result.insert(collection.folder);
    }
    return result;
}

void SyncState::pack(const QString &url)
{
    const auto it = collections.find(url);
    if (it == collections.end() || it->packed) {
        return;
    }
    it->packedItems = itemsText(it->items);
    it->packedItems.squeeze();
    it->packed = true;
    it->items = {};
}

void SyncState::unpack(const QString &url)
{
    const auto it = collections.find(url);
    if (it == collections.end() || !it->packed) {
        return;
    }
    // The text is what appendItems() wrote: the members of one JSON object.
    const QJsonObject items = QJsonDocument::fromJson("{" + it->packedItems + "}").object();
    it->items.reserve(items.size());
    for (auto item = items.constBegin(); item != items.constEnd(); ++item) {
        const QJsonObject object = item.value().toObject();
        it->items.insert(item.key(), ItemState{object.value(QStringLiteral("file")).toString(), object.value(QStringLiteral("etag")).toString()});
    }
    it->packed = false;
    it->packedItems = QByteArray();
}

QByteArray SyncState::toJson() const
{
    return toJsonParts().join();
}

QByteArrayList SyncState::toJsonParts() const
{
    // Written by hand: QJsonObject builds a tree of containers first and
    // costs many times the text, for every item of every collection. Keys
    // go out sorted, so that the same state always gives the same bytes.
    QByteArrayList parts;
    QByteArray out = "{\n \"version\": " + QByteArray::number(FormatVersion) + ",\n \"collections\": {";
    bool firstCollection = true;
    for (auto collection = collections.cbegin(); collection != collections.cend(); ++collection) {
        out += firstCollection ? "\n  " : ",\n  ";
        firstCollection = false;
        appendJsonString(out, collection.key());
        out += ": {";
        const std::pair<const char *, const QString *> fields[] = {
            {"account", &collection->account}, {"color", &collection->color},   {"ctag", &collection->ctag},
            {"displayName", &collection->displayName}, {"folder", &collection->folder}, {"protocol", &collection->protocol},
        };
        for (const auto &field : fields) {
            out += "\n   \"" + QByteArray(field.first) + "\": ";
            appendJsonString(out, *field.second);
            out += ',';
        }
        out += collection->complete ? "\n   \"complete\": true," : "\n   \"complete\": false,";
        out += "\n   \"items\": {";
        parts.append(out);
        out = QByteArray();
        const QByteArray items = collection->packed ? collection->packedItems : itemsText(collection->items);
        parts.append(items);
        out += items.isEmpty() ? "}\n  }" : "\n   }\n  }";
    }
    out += firstCollection ? "}\n}\n" : "\n }\n}\n";
    parts.append(out);
    return parts;
}

bool SyncState::fromJson(const QByteArray &json, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (document.isNull() || !document.isObject()) {
        *error = QStringLiteral("not a JSON object (%1)").arg(parseError.errorString());
        return false;
    }
    const QJsonObject root = document.object();
    if (root.value(QStringLiteral("version")).toInt() != FormatVersion) {
        *error = QStringLiteral("unknown format version %1").arg(root.value(QStringLiteral("version")).toVariant().toString());
        return false;
    }
    QMap<QString, CollectionState> loaded;
    QSet<QString> folders;
    const QJsonObject collectionsObject = root.value(QStringLiteral("collections")).toObject();
    for (auto it = collectionsObject.constBegin(); it != collectionsObject.constEnd(); ++it) {
        const QJsonObject object = it.value().toObject();
        CollectionState collection;
        collection.url = it.key();
        collection.folder = object.value(QStringLiteral("folder")).toString();
        collection.protocol = object.value(QStringLiteral("protocol")).toString();
        collection.account = object.value(QStringLiteral("account")).toString();
        collection.ctag = object.value(QStringLiteral("ctag")).toString();
        collection.displayName = object.value(QStringLiteral("displayName")).toString();
        collection.color = object.value(QStringLiteral("color")).toString();
        collection.complete = object.value(QStringLiteral("complete")).toBool();
        if (!SafeName::isSafe(collection.folder) || folders.contains(collection.folder)) {
            *error = QStringLiteral("collection %1 has an unsafe or repeated folder name").arg(collection.url);
            return false;
        }
        folders.insert(collection.folder);
        const QJsonObject items = object.value(QStringLiteral("items")).toObject();
        collection.items.reserve(items.size());
        QSet<QString> files;
        for (auto item = items.constBegin(); item != items.constEnd(); ++item) {
            const QJsonObject itemObject = item.value().toObject();
            const ItemState state{itemObject.value(QStringLiteral("file")).toString(), itemObject.value(QStringLiteral("etag")).toString()};
            if (!SafeName::isSafe(state.file) || files.contains(state.file)) {
                *error = QStringLiteral("item %1 has an unsafe or repeated file name").arg(item.key());
                return false;
            }
            files.insert(state.file);
            collection.items.insert(item.key(), state);
        }
        loaded.insert(collection.url, collection);
    }
    collections = loaded;
    return true;
}

bool SyncState::load(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.exists()) {
        collections.clear();
        return true;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QString reason;
    if (!fromJson(file.readAll(), &reason)) {
        *error = QStringLiteral("%1 is damaged: %2; remove it to sync from scratch").arg(path, reason);
        return false;
    }
    return true;
}

bool SyncState::save(const QString &path, QString *error) const
{
    return AtomicFile::write(path, toJsonParts(), error);
}

} // namespace VelmorTool
