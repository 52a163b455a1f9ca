#include "zelioinflater_p.h"

#include <zlib.h>

#include <cstring>

namespace ZelIO
{

class Inflater::Private
{
public:
    bool start(int windowBits)
    {
        std::memset(&stream, 0, sizeof stream);
        started = inflateInit2(&stream, windowBits) == Z_OK;
        return started;
    }

    z_stream stream;
    bool started = false;
    Coding coding = Gzip;
    int maxPieceSize = 0;
    /** The first bytes of a "deflate" body, until they tell the zlib format from raw data. */
    QByteArray head;
    bool formatKnown = false;
    bool complete = false;
    bool failed = false;
};

bool Inflater::codingOf(const QByteArray &contentEncoding, Coding *coding)
{
    const QByteArray value = contentEncoding.trimmed().toLower();
    if (value == "gzip" || value == "x-gzip") {
        *coding = Gzip;
        return true;
    }
    if (value == "deflate") {
        *coding = Deflate;
        return true;
    }
    return false;
}

Inflater::Inflater(Coding coding, int maxPieceSize)
    : d(new Private)
{
    d->coding = coding;
    d->maxPieceSize = maxPieceSize;
    if (coding == Gzip) {
        // 16 + MAX_WBITS: the gzip wrapper (RFC 1952) only.
        d->formatKnown = true;
        d->failed = !d->start(16 + MAX_WBITS);
    }
}

Inflater::~Inflater()
{
    if (d->started) {
        inflateEnd(&d->stream);
    }
}

bool Inflater::add(const char *data, qint64 size, const Receiver &receiver)
{
    if (d->failed) {
        return false;
    }
    QByteArray head;
    if (!d->formatKnown) {
        // RFC 1950 §2.2: a zlib stream starts with CMF and FLG, CM 8 and
        // CMF * 256 + FLG a multiple of 31; anything else is taken for raw
        // deflate data.
        d->head.append(data, int(size));
        if (d->head.size() < 2) {
            return true;
        }
        const uchar cmf = uchar(d->head.at(0));
        const uchar flg = uchar(d->head.at(1));
        const bool zlib = (cmf & 0x0f) == 8 && (cmf * 256 + flg) % 31 == 0;
        d->formatKnown = true;
        if (!d->start(zlib ? MAX_WBITS : -MAX_WBITS)) {
            d->failed = true;
            return false;
        }
        head.swap(d->head);
        data = head.constData();
        size = head.size();
    }
    if (size > 0 && d->complete) {
        d->failed = true; // bytes after the end of the stream
        return false;
    }
    QByteArray piece;
    d->stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    while (size > 0 || d->stream.avail_in > 0) {
        // avail_in is 32 bits wide: a larger delivery goes in by parts.
        if (d->stream.avail_in == 0) {
            const uInt part = uInt(qMin<qint64>(size, 1 << 30));
            d->stream.avail_in = part;
            size -= part;
        }
        piece.resize(d->maxPieceSize);
        d->stream.next_out = reinterpret_cast<Bytef *>(piece.data());
        d->stream.avail_out = uInt(piece.size());
        const int result = inflate(&d->stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            d->failed = true;
            return false;
        }
        const int made = piece.size() - int(d->stream.avail_out);
        if (made > 0) {
            piece.resize(made);
            if (!receiver(piece)) {
                return false; // this decoder may be gone with its receiver
            }
        }
        if (result == Z_STREAM_END) {
            d->complete = true;
            if (d->stream.avail_in > 0 || size > 0) {
                d->failed = true; // bytes after the end of the stream
                return false;
            }
            break;
        }
        if (made == 0 && (d->stream.avail_in == 0 || result == Z_BUF_ERROR)) {
            break; // all taken in, nothing more to give out yet
        }
    }
    return true;
}

bool Inflater::isComplete() const
{
    return d->complete;
}

} // namespace ZelIO
