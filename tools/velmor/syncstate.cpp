#include "syncstate.h"

#include "atomicfile.h"
#include "jsonstring.h"
#include "safename.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <vector>

namespace VelmorTool
{

/** An unnamed file that packed text is appended to and read back from. */
class PackFile
{
public:
    explicit PackFile(int fd)
        : m_fd(fd)
    {
    }
    ~PackFile()
    {
        ::close(m_fd);
    }
    PackFile(const PackFile &) = delete;
    PackFile &operator=(const PackFile &) = delete;

    qint64 size() const
    {
        return m_size;
    }

    /** Appends @p text; false when it could not be written. */
    bool append(const QByteArray &text)
    {
        qint64 done = 0;
        while (done < text.size()) {
            const ssize_t written = ::pwrite(m_fd, text.constData() + done, size_t(text.size() - done), off_t(m_size + done));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                return false;
            }
            done += written;
        }
        m_size += text.size();
        return true;
    }

    /** Forgets what was appended from @p size on: it is written over next time. */
    void truncate(qint64 size)
    {
        m_size = size;
    }

    /** Reads @p size bytes at @p offset into @p out (resized to them); false on a read error. */
    bool read(qint64 offset, qint64 size, QByteArray *out) const
    {
        out->resize(int(size));
        qint64 done = 0;
        while (done < size) {
            const ssize_t got = ::pread(m_fd, out->data() + done, size_t(size - done), off_t(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return false;
            }
            done += got;
        }
        return true;
    }

private:
    int m_fd;
    qint64 m_size = 0;
};

namespace
{
constexpr int FormatVersion = 1;

/** Whether the units @p a come before the units @p b, as QString's operator<() orders them. */
bool unitsLess(const ushort *a, qsizetype aSize, const ushort *b, qsizetype bSize)
{
    const qsizetype size = std::min(aSize, bSize);
    qsizetype at = 0;
    // Four units at a time up to the first difference, then one by one.
    for (; size - at >= 4; at += 4) {
        quint64 x;
        quint64 y;
        memcpy(&x, a + at, sizeof x);
        memcpy(&y, b + at, sizeof y);
        if (x != y) {
            break;
        }
    }
    for (; at < size; ++at) {
        if (a[at] != b[at]) {
            return a[at] < b[at];
        }
    }
    return aSize < bSize;
}

/** An item in sortedItems(): its key without the start that all keys share. */
struct SortedItem {
    const ushort *rest;
    qsizetype restSize;
    QHash<QString, ItemState>::const_iterator item;
};

/**
 * The items of a collection in the order of their keys (QString's order:
 * by UTF-16 unit). Item URLs mostly share a long start, the collection's
 * URL: it is found once and not compared again for every pair.
 */
std::vector<SortedItem> sortedItems(const QHash<QString, ItemState> &items)
{
    const auto unitsOf = [](const QString &text) {
        return reinterpret_cast<const ushort *>(text.constData());
    };
    std::vector<SortedItem> sorted;
    sorted.reserve(size_t(items.size()));
    qsizetype common = items.isEmpty() ? 0 : items.cbegin().key().size();
    const ushort *first = items.isEmpty() ? nullptr : unitsOf(items.cbegin().key());
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        const ushort *key = unitsOf(it.key());
        common = std::min(common, qsizetype(it.key().size()));
        if (memcmp(key, first, size_t(common) * sizeof(ushort)) != 0) {
            common = std::mismatch(key, key + common, first).first - key;
        }
        sorted.push_back({key, it.key().size(), it});
    }
    for (SortedItem &entry : sorted) {
        entry.rest += common;
        entry.restSize -= common;
    }
    std::sort(sorted.begin(), sorted.end(), [](const SortedItem &a, const SortedItem &b) {
        return unitsLess(a.rest, a.restSize, b.rest, b.restSize);
    });
    return sorted;
}

/**
 * Appends the members of an "items" object: one line per item, sorted by
 * key. @p flush, where given, is called whenever @p out has grown past
 * @p flushAt and may take the text out of it.
 */
void appendItems(QByteArray &out, const QHash<QString, ItemState> &items, int flushAt = 0, const std::function<void(QByteArray &)> &flush = {})
{
    const auto copy = [](char *to, const auto &literal) {
        memcpy(to, literal, sizeof literal - 1);
        return to + sizeof literal - 1;
    };
    // Written through a pointer into room made for each line: no append
    // call per piece, the buffer grows only now and then.
    int used = out.size();
    bool first = true;
    for (const SortedItem &sorted : sortedItems(items)) {
        const auto &it = sorted.item;
        // The three strings and less than 64 bytes of punctuation.
        const qsizetype most = JsonString::maxSize(it.key()) + JsonString::maxSize(it->file) + JsonString::maxSize(it->etag) + 64;
        if (used + most > out.size()) {
            // All the room there is, or (growing it) just what the line needs.
            out.resize(int(std::max<qsizetype>(used + most, out.capacity())));
        }
        char *end = out.data() + used;
        end = first ? copy(end, "\n    ") : copy(end, ",\n    ");
        first = false;
        end = JsonString::write(end, it.key());
        end = copy(end, ": {\"file\": ");
        end = JsonString::write(end, it->file);
        end = copy(end, ", \"etag\": ");
        end = JsonString::write(end, it->etag);
        *end++ = '}';
        used = int(end - out.constData());
        if (flush && used >= flushAt) {
            out.resize(used);
            flush(out);
            used = out.size();
        }
    }
    out.resize(used);
}

/** The text fields of a collection, in the order the file has them. */
const std::pair<const char *, QString CollectionState::*> CollectionFields[] = {
    {"account", &CollectionState::account}, {"color", &CollectionState::color},   {"ctag", &CollectionState::ctag},
    {"displayName", &CollectionState::displayName}, {"folder", &CollectionState::folder}, {"protocol", &CollectionState::protocol},
};

QByteArray fileStart()
{
    return "{\n \"version\": " + QByteArray::number(FormatVersion) + ",\n \"collections\": {";
}

/** The length of the UTF-8 sequence of one character at @p at (RFC 3629 §4), 0 where it is not one; noncharacters are refused too. */
int utf8SequenceLength(const uchar *at, const uchar *end)
{
    int length = 0;
    uint code = 0;
    if (at[0] >= 0xc2 && at[0] <= 0xdf) {
        length = 2;
        code = at[0] & 0x1f;
    } else if (at[0] >= 0xe0 && at[0] <= 0xef) {
        length = 3;
        code = at[0] & 0x0f;
    } else if (at[0] >= 0xf0 && at[0] <= 0xf4) {
        length = 4;
        code = at[0] & 0x07;
    } else {
        return 0;
    }
    if (end - at < length) {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((at[i] & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (at[i] & 0x3f);
    }
    static const uint shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool surrogate = code >= 0xd800 && code <= 0xdfff;
    const bool nonCharacter = (code >= 0xfdd0 && code <= 0xfdef) || (code & 0xfffe) == 0xfffe;
    return code < shortest[length] || code > 0x10ffff || surrogate || nonCharacter ? 0 : length;
}

/**
 * Reads text exactly as toText() writes it, and nothing else: its layout,
 * its order of keys and only the escapes that JsonString::append() makes.
 * Anything else (a file edited by hand, or not by this code) is left to the
 * general JSON parse; this only spares a tree of every item of the file.
 */
class WrittenText
{
public:
    /** A string's text between its quotes, as it is in the file. */
    struct Raw {
        const char *begin = nullptr;
        const char *end = nullptr;
        /** Whether it has escapes. */
        bool escaped = false;
        /** Whether it has characters from U+E000 on, whose UTF-8 order is not their UTF-16 order. */
        bool high = false;
        /** Whether it has characters outside ASCII. */
        bool wide = false;
    };

    WrittenText(const char *begin, const char *end)
        : m_at(begin)
        , m_end(end)
    {
    }

    const char *at() const
    {
        return m_at;
    }
    bool atEnd() const
    {
        return m_at == m_end;
    }

    /** Skips @p literal where the text goes on with it; else stays. */
    template<int Size>
    bool skip(const char (&literal)[Size])
    {
        return skip(literal, Size - 1);
    }
    bool skip(const char *literal, qsizetype size)
    {
        if (m_end - m_at < size || memcmp(m_at, literal, size_t(size)) != 0) {
            return false;
        }
        m_at += size;
        return true;
    }

    /** Reads a string as JsonString::append() writes it. */
    bool string(Raw *raw)
    {
        if (m_at == m_end || *m_at != '"') {
            return false;
        }
        raw->begin = ++m_at;
        raw->escaped = false;
        raw->high = false;
        raw->wide = false;
        for (;;) {
            while (m_end - m_at >= 8 && plainWord(m_at)) {
                m_at += 8;
            }
            while (m_at != m_end && plain(*m_at)) {
                ++m_at;
            }
            if (m_at == m_end) {
                return false;
            }
            const auto c = uchar(*m_at);
            if (c == '"') {
                raw->end = m_at++;
                return true;
            }
            if (c == '\\') {
                // Only \" and \\, and \u00XX for a control character.
                const qsizetype left = m_end - m_at;
                if (left >= 2 && (m_at[1] == '"' || m_at[1] == '\\')) {
                    m_at += 2;
                } else if (left >= 6 && memcmp(m_at + 1, "u00", 3) == 0 && (m_at[4] == '0' || m_at[4] == '1') && isLowerHex(m_at[5])) {
                    m_at += 6;
                } else {
                    return false;
                }
                raw->escaped = true;
                continue;
            }
            if (c < 0x80) {
                return false; // a control character: JSON has it escaped
            }
            const int length = utf8SequenceLength(reinterpret_cast<const uchar *>(m_at), reinterpret_cast<const uchar *>(m_end));
            if (length == 0) {
                return false;
            }
            raw->high = raw->high || c >= 0xee;
            raw->wide = true;
            m_at += length;
        }
    }
    bool string(QString *out)
    {
        Raw raw;
        if (!string(&raw)) {
            return false;
        }
        *out = decoded(raw);
        return true;
    }

    static QString decoded(const Raw &raw)
    {
        if (!raw.escaped) {
            return QString::fromUtf8(raw.begin, int(raw.end - raw.begin));
        }
        QByteArray bytes;
        bytes.reserve(int(raw.end - raw.begin));
        for (const char *at = raw.begin; at != raw.end; ++at) {
            if (*at != '\\') {
                bytes += *at;
            } else if (at[1] == 'u') {
                bytes += char(hexValue(at[4]) << 4 | hexValue(at[5]));
                at += 5;
            } else {
                bytes += *++at;
            }
        }
        return QString::fromUtf8(bytes);
    }

    /** decoded(), into @p out without an allocation where it has the room. */
    static void decode(const Raw &raw, QString *out)
    {
        if (raw.escaped || raw.wide) {
            *out = decoded(raw);
            return;
        }
        out->resize(int(raw.end - raw.begin));
        QChar *to = out->data();
        for (const char *at = raw.begin; at != raw.end; ++at) {
            *to++ = QLatin1Char(*at);
        }
    }

    /** The order of the bytes of @p a and @p b: a strict order in which different strings differ. */
    static int compareBytes(const Raw &a, const Raw &b)
    {
        const auto aSize = size_t(a.end - a.begin);
        const auto bSize = size_t(b.end - b.begin);
        const int order = memcmp(a.begin, b.begin, std::min(aSize, bSize));
        return order != 0 ? order : (aSize < bSize ? -1 : (aSize > bSize ? 1 : 0));
    }

    /** Whether @p a comes before @p b in the order of QString (the order the file is written in). */
    static bool less(const Raw &a, const Raw &b)
    {
        if (a.escaped || b.escaped || a.high || b.high) {
            return decoded(a) < decoded(b);
        }
        // Below U+E000, the order of UTF-8 bytes is that of UTF-16 units.
        return compareBytes(a, b) < 0;
    }

    /** Reads one member of an "items" object as appendItems() writes it. */
    bool item(bool first, Raw *key, Raw *file, Raw *etag)
    {
        return (first ? skip("\n    ") : skip(",\n    ")) && string(key) && skip(": {\"file\": ") && string(file) && skip(", \"etag\": ") && string(etag)
            && skip("}");
    }

private:
    static bool plain(char c)
    {
        static const auto table = [] {
            std::array<bool, 256> plain{};
            for (int c = 0x20; c < 0x80; ++c) {
                plain[size_t(c)] = c != '"' && c != '\\';
            }
            return plain;
        }();
        return table[uchar(c)];
    }
    /** plain() for eight bytes at once. */
    static bool plainWord(const char *at)
    {
        constexpr quint64 ones = 0x0101010101010101ULL;
        constexpr quint64 highs = 0x8080808080808080ULL;
        quint64 word;
        memcpy(&word, at, sizeof word);
        // Whether a byte is below n (n <= 0x80), for the word as a whole.
        const auto anyBelow = [](quint64 bytes, quint64 n) {
            return (bytes - ones * n) & ~bytes & highs;
        };
        return ((word & highs) | anyBelow(word, 0x20) | anyBelow(word ^ (ones * '"'), 1) | anyBelow(word ^ (ones * '\\'), 1)) == 0;
    }
    static bool isLowerHex(char c)
    {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    }
    static int hexValue(char c)
    {
        return c <= '9' ? c - '0' : c - 'a' + 10;
    }

    const char *m_at;
    const char *m_end;
};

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

bool SyncState::packInto(const QString &folder)
{
#ifdef O_TMPFILE
    const int fd = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
        m_packFile = std::make_shared<PackFile>(fd);
        return true;
    }
#else
    Q_UNUSED(folder)
#endif
    return false;
}

void SyncState::pack(const QString &url)
{
    const auto it = collections.find(url);
    if (it == collections.end() || it->packed) {
        return;
    }
    bool inFile = false;
    if (m_packFile) {
        // Straight to the file, a few kilobytes at a time.
        constexpr int Chunk = 64 * 1024;
        const qint64 offset = m_packFile->size();
        bool written = true;
        QByteArray out;
        out.reserve(Chunk + 4096);
        appendItems(out, it->items, Chunk, [&](QByteArray &text) {
            written = written && m_packFile->append(text);
            text.resize(0);
        });
        inFile = written && m_packFile->append(out);
        if (inFile) {
            it->packedOffset = offset;
            it->packedSize = m_packFile->size() - offset;
        } else {
            m_packFile->truncate(offset);
        }
    }
    if (!inFile) {
        QByteArray text = itemsText(it->items);
        text.squeeze();
        it->packedItems = text;
    }
    it->packed = true;
    it->packedCount = it->items.size();
    it->items = {};
}

bool SyncState::packedText(const CollectionState &collection, QByteArray *text) const
{
    if (collection.packedOffset < 0) {
        *text = collection.packedItems;
        return true;
    }
    return m_packFile->read(collection.packedOffset, collection.packedSize, text);
}

bool SyncState::unpack(const QString &url)
{
    const auto it = collections.find(url);
    if (it == collections.end() || !it->packed) {
        return true;
    }
    // The text is what appendItems() wrote, or what load() found written so
    // and checked: the members of one JSON object.
    QByteArray text;
    if (!packedText(*it, &text)) {
        return false;
    }
    WrittenText reader(text.constBegin(), text.constEnd());
    it->items.reserve(it->packedCount);
    WrittenText::Raw key;
    WrittenText::Raw file;
    WrittenText::Raw etag;
    for (bool first = true; !reader.atEnd(); first = false) {
        if (!reader.item(first, &key, &file, &etag)) {
            break;
        }
        it->items.insert(WrittenText::decoded(key), ItemState{WrittenText::decoded(file), WrittenText::decoded(etag)});
    }
    if (!reader.atEnd()) {
        it->items.clear();
        const QJsonObject items = QJsonDocument::fromJson("{" + text + "}").object();
        for (auto item = items.constBegin(); item != items.constEnd(); ++item) {
            const QJsonObject object = item.value().toObject();
            it->items.insert(item.key(), ItemState{object.value(QStringLiteral("file")).toString(), object.value(QStringLiteral("etag")).toString()});
        }
    }
    it->packed = false;
    it->packedItems = QByteArray();
    it->packedOffset = -1;
    it->packedSize = 0;
    it->packedCount = 0;
    return true;
}

QByteArray StateText::join(bool *ok) const
{
    QByteArray text;
    bool read = true;
    for (const Piece &piece : m_pieces) {
        if (piece.offset < 0) {
            text += piece.bytes;
            continue;
        }
        QByteArray packed;
        read = m_file->read(piece.offset, piece.size, &packed) && read;
        text += packed;
    }
    if (ok) {
        *ok = read;
    }
    return text;
}

bool StateText::writeTo(QIODevice *device, bool *readFailed) const
{
    constexpr qint64 Chunk = 64 * 1024;
    QByteArray buffer;
    for (const Piece &piece : m_pieces) {
        if (piece.offset < 0) {
            if (device->write(piece.bytes) != piece.bytes.size()) {
                return false;
            }
            continue;
        }
        for (qint64 done = 0; done < piece.size; done += Chunk) {
            if (!m_file->read(piece.offset + done, std::min(Chunk, piece.size - done), &buffer)) {
                if (readFailed) {
                    *readFailed = true;
                }
                return false;
            }
            if (device->write(buffer) != buffer.size()) {
                return false;
            }
        }
    }
    return true;
}

bool StateText::save(const QString &path, QString *error) const
{
    bool readFailed = false;
    const bool saved = AtomicFile::replace(
        path,
        [this, &readFailed](QIODevice *device) {
            return writeTo(device, &readFailed);
        },
        error);
    if (readFailed) {
        *error = QStringLiteral("cannot write %1: the items of a collection could not be read back").arg(path);
    }
    return saved;
}

QByteArray SyncState::toJson(bool *ok) const
{
    return toText().join(ok);
}

StateText SyncState::toText() const
{
    // Written by hand: QJsonObject builds a tree of containers first and
    // costs many times the text, for every item of every collection. Keys
    // go out sorted, so that the same state always gives the same bytes.
    StateText text;
    text.m_file = m_packFile;
    QByteArray out = fileStart();
    bool firstCollection = true;
    for (auto collection = collections.cbegin(); collection != collections.cend(); ++collection) {
        out += firstCollection ? "\n  " : ",\n  ";
        firstCollection = false;
        JsonString::append(out, collection.key());
        out += ": {";
        for (const auto &field : CollectionFields) {
            out += "\n   \"" + QByteArray(field.first) + "\": ";
            JsonString::append(out, collection.value().*field.second);
            out += ',';
        }
        out += collection->complete ? "\n   \"complete\": true," : "\n   \"complete\": false,";
        out += "\n   \"items\": {";
        text.m_pieces.append({out, -1, 0});
        out = QByteArray();
        if (collection->packedOffset >= 0) {
            text.m_pieces.append({QByteArray(), collection->packedOffset, collection->packedSize});
        } else {
            text.m_pieces.append({collection->packed ? collection->packedItems : itemsText(collection->items), -1, 0});
        }
        const bool noItems = collection->packed ? collection->packedItems.isEmpty() && collection->packedSize == 0 : collection->items.isEmpty();
        out += noItems ? "}\n  }" : "\n   }\n  }";
    }
    out += firstCollection ? "}\n}\n" : "\n }\n}\n";
    text.m_pieces.append({out, -1, 0});
    return text;
}

bool SyncState::fromJson(const QByteArray &json, QString *error)
{
    return fromWrittenText(json) || fromJsonTree(json, error);
}

bool SyncState::fromWrittenText(const QByteArray &json)
{
    // Checks what fromJsonTree() checks; where anything is not as expected,
    // that gives the verdict and the message.
    WrittenText text(json.constBegin(), json.constEnd());
    const QByteArray start = fileStart();
    if (!text.skip(start.constData(), start.size())) {
        return false;
    }
    QMap<QString, CollectionState> loaded;
    QSet<QString> folders;
    std::vector<WrittenText::Raw> files;
    QString name;
    for (bool first = true;; first = false) {
        if (first ? text.skip("}\n}\n") : text.skip("\n }\n}\n")) {
            break;
        }
        CollectionState collection;
        if (!(first ? text.skip("\n  ") : text.skip(",\n  ")) || !text.string(&collection.url) || !text.skip(": {")) {
            return false;
        }
        if (!first && !(loaded.lastKey() < collection.url)) {
            return false;
        }
        for (const auto &field : CollectionFields) {
            const QByteArray label = "\n   \"" + QByteArray(field.first) + "\": ";
            if (!text.skip(label.constData(), label.size()) || !text.string(&(collection.*field.second)) || !text.skip(",")) {
                return false;
            }
        }
        if (!text.skip("\n   \"complete\": ")) {
            return false;
        }
        collection.complete = text.skip("true,");
        if ((!collection.complete && !text.skip("false,")) || !text.skip("\n   \"items\": {")) {
            return false;
        }
        if (!SafeName::isSafe(collection.folder) || folders.contains(collection.folder)) {
            return false;
        }
        folders.insert(collection.folder);
        // The items stay text, checked as fromJsonTree() checks them.
        const char *itemsStart = text.at();
        const char *itemsEnd = itemsStart;
        files.clear();
        if (!text.skip("}")) {
            WrittenText::Raw previous;
            WrittenText::Raw key;
            WrittenText::Raw file;
            WrittenText::Raw etag;
            bool filesInOrder = true;
            for (bool firstItem = true; firstItem || !text.skip("\n   }"); firstItem = false) {
                if (!text.item(firstItem, &key, &file, &etag) || (!firstItem && !WrittenText::less(previous, key))) {
                    return false;
                }
                WrittenText::decode(file, &name);
                if (!SafeName::isSafe(name)) {
                    return false;
                }
                // The text of a name is the only one it has: names differ where their texts do.
                filesInOrder = filesInOrder && (files.empty() || WrittenText::compareBytes(files.back(), file) < 0);
                files.push_back(file);
                previous = key;
                itemsEnd = text.at();
            }
            if (!filesInOrder) {
                std::sort(files.begin(), files.end(), [](const WrittenText::Raw &a, const WrittenText::Raw &b) {
                    return WrittenText::compareBytes(a, b) < 0;
                });
                const auto repeated = std::adjacent_find(files.cbegin(), files.cend(), [](const WrittenText::Raw &a, const WrittenText::Raw &b) {
                    return WrittenText::compareBytes(a, b) == 0;
                });
                if (repeated != files.cend()) {
                    return false;
                }
            }
        }
        if (!text.skip("\n  }")) {
            return false;
        }
        collection.packed = true;
        collection.packedItems = QByteArray(itemsStart, int(itemsEnd - itemsStart));
        collection.packedCount = int(files.size());
        loaded.insert(collection.url, collection);
    }
    if (!text.atEnd()) {
        return false;
    }
    collections = loaded;
    return true;
}

bool SyncState::fromJsonTree(const QByteArray &json, QString *error)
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
    return toText().save(path, error);
}

} // namespace VelmorTool
