// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef ZELIOINFLATER_P_H
#define ZELIOINFLATER_P_H

#include "velmor_export.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace ZelIO
{

/**
 * Decodes a body sent with Content-Encoding "gzip" or "deflate" (RFC 9110
 * §8.4.1) as it arrives, handing on what it decodes in pieces of a bounded
 * size: a small compressed delivery may stand for megabytes of text, and
 * none of it is ever held whole. "deflate" is the zlib format (RFC 1950);
 * the raw deflate data (RFC 1951) some servers send instead is read too.
 */
class VELMOR_AUTOTEST_EXPORT Inflater
{
public:
    enum Coding {
        Gzip,
        Deflate,
    };

    /** Receives the next decoded piece; false stops the decoding (the receiver is gone). */
    using Receiver = std::function<bool(const QByteArray &piece)>;

    /**
     * The coding a Content-Encoding value names, when it is one of the two
     * read here ("gzip", "x-gzip", "deflate"; case-insensitive).
     */
    static bool codingOf(const QByteArray &contentEncoding, Coding *coding);

    Inflater(Coding coding, int maxPieceSize);
    ~Inflater();
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    /**
     * Decodes the next @p size bytes of the body, handing each decoded
     * piece (at most maxPieceSize bytes) to @p receiver as it is made.
     * False when the bytes are not the coding's format, when data follows
     * the end of the compressed stream, or when the receiver stopped it;
     * the decoder is not touched after a receiver that returned false, so
     * that the receiver may delete it.
     */
    bool add(const char *data, qint64 size, const Receiver &receiver);

    /** Whether the end of the compressed stream has been read. */
    bool isComplete() const;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace ZelIO

#endif
