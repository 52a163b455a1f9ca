#include "jsonstring.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace VelmorTool
{
namespace JsonString
{

namespace
{
/** Writes the escape of the ASCII character @p c, which needs one ('"', '\\' or a control character); returns the end. */
char *writeEscape(char *out, unsigned c)
{
    static const char hex[] = "0123456789abcdef";
    *out++ = '\\';
    if (c == '"' || c == '\\') {
        *out++ = char(c);
        return out;
    }
    *out++ = 'u';
    *out++ = '0';
    *out++ = '0';
    *out++ = hex[c >> 4];
    *out++ = hex[c & 0xf];
    return out;
}

/** Whether the unit @p c goes out as it is and is ASCII. */
inline bool isPlainAscii(unsigned c)
{
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

#ifdef __SSE2__
/**
 * A bit for each of the 16 bytes of @p bytes, narrowed from units with
 * unsigned saturation, whose unit is not plain ASCII. The narrowing made
 * units from 0x8000 on (negative as signed) 0x00 and units from 0x80 to
 * 0x7fff a byte from 0x80 on (negative as signed): one signed comparison
 * with 0x20 finds them together with the control characters.
 */
inline unsigned specialBytes(__m128i bytes)
{
    const __m128i below = _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20));
    const __m128i escaped = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(below, escaped)));
}

/** Narrows the 16 units at @p units to bytes at @p out; returns specialBytes() of them. */
inline unsigned narrowSixteen(char *out, const ushort *units)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + 8));
    const __m128i bytes = _mm_packus_epi16(low, high);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
    return specialBytes(bytes);
}

/** narrowSixteen() for eight units. */
inline unsigned narrowEight(char *out, const ushort *units)
{
    const __m128i bytes = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(units)), _mm_setzero_si128());
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out), bytes);
    return specialBytes(bytes) & 0xffu;
}
#endif

/**
 * Copies the units from @p units on, as bytes to @p out, as long as they are
 * plain ASCII (isPlainAscii()); returns how many were. May write more bytes
 * than that at @p out, but never past @p count.
 */
qsizetype copyPlainAscii(char *out, const ushort *units, qsizetype count)
{
    qsizetype done = 0;
#ifdef __SSE2__
    for (; count - done >= 16; done += 16) {
        if (const unsigned special = narrowSixteen(out + done, units + done)) {
            return done + __builtin_ctz(special);
        }
    }
    if (count - done >= 8) {
        if (const unsigned special = narrowEight(out + done, units + done)) {
            return done + __builtin_ctz(special);
        }
        done += 8;
    }
    if (done < count && count >= 8) {
        // The rest as the eight units that end the text: those before it
        // are plain, their bits clear.
        const qsizetype from = count - 8;
        const unsigned special = narrowEight(out + from, units + from);
        return special != 0 ? from + __builtin_ctz(special) : count;
    }
#endif
    for (; done < count && isPlainAscii(units[done]); ++done) {
        out[done] = char(units[done]);
    }
    return done;
}
} // namespace

char *writeGeneral(char *out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    *out++ = '"';
    for (const char byte : utf8) {
        const auto c = unsigned(uchar(byte));
        if (c == '"' || c == '\\' || c < 0x20) {
            out = writeEscape(out, c);
        } else {
            *out++ = byte;
        }
    }
    *out++ = '"';
    return out;
}

char *write(char *out, const QString &text)
{
    // constData() rather than utf16(): no call, and no terminating zero is needed.
    const auto *units = reinterpret_cast<const ushort *>(text.constData());
    const qsizetype count = text.size();
    char *const start = out;
    *out++ = '"';
    for (qsizetype at = 0;;) {
        const qsizetype plain = copyPlainAscii(out, units + at, count - at);
        out += plain;
        at += plain;
        if (at == count) {
            break;
        }
        if (units[at] >= 0x80) {
            return writeGeneral(start, text);
        }
        out = writeEscape(out, units[at++]);
    }
    *out++ = '"';
    return out;
}

void append(QByteArray &out, const QString &text)
{
    const int start = out.size();
    out.resize(start + int(maxSize(text)));
    char *const end = write(out.data() + start, text);
    out.resize(int(end - out.constData()));
}

} // namespace JsonString
} // namespace VelmorTool
