// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_MARKUPSCANNER_P_H
#define VELMOR_MARKUPSCANNER_P_H

#include <cstring>

namespace Velmor
{
namespace DavResponse
{

/**
 * The markup of an XML text in an encoding where every ASCII character is
 * one byte of its own, piece by piece: the one lexer behind isSafeToParse(),
 * the carriage return keeping of the whole-body readers and of
 * MultistatusStreamReader. It only tells the pieces apart (character data,
 * CDATA sections, comments, processing instructions, declarations, tags)
 * and counts the nesting; whether the text is well-formed XML is left
 * to the parser. A piece that is not terminated runs to the end of the text,
 * where nothing more can hide.
 */
class MarkupScanner
{
public:
    enum Kind {
        Text,
        CData,
        Comment,
        Instruction,
        /** "<!" other than a comment or CDATA: outside a DTD, nothing else begins so. */
        Declaration,
        StartTag,
        EmptyElementTag,
        EndTag,
    };
    struct Piece {
        Kind kind = Text;
        const char *begin = nullptr;
        const char *end = nullptr;
        /** The attributes of a tag, namespace declarations included. */
        int attributes = 0;
    };

    MarkupScanner(const char *begin, const char *end)
        : mPos(begin)
        , mEnd(end)
    {
    }

    /** Reads the next piece into @p piece; false at the end of the text. */
    bool next(Piece *piece)
    {
        if (mPos >= mEnd) {
            return false;
        }
        piece->begin = mPos;
        piece->attributes = 0;
        if (*mPos != '<') {
            const void *markup = std::memchr(mPos, '<', size_t(mEnd - mPos));
            mPos = markup ? static_cast<const char *>(markup) : mEnd;
            piece->kind = Text;
        } else if (startsWith("<!--")) {
            piece->kind = Comment;
            mPos = past(mPos + 4, "-->");
        } else if (startsWith("<![CDATA[")) {
            piece->kind = CData;
            mPos = past(mPos + 9, "]]>");
        } else if (startsWith("<?")) {
            piece->kind = Instruction;
            mPos = past(mPos + 2, "?>");
        } else {
            readTag(piece);
        }
        piece->end = mPos;
        return true;
    }

    /** How many elements are open after the piece read last. */
    int depth() const
    {
        return mDepth;
    }

private:
    bool startsWith(const char *prefix) const
    {
        const size_t length = std::strlen(prefix);
        return size_t(mEnd - mPos) >= length && std::memcmp(mPos, prefix, length) == 0;
    }

    /** Just past the first @p terminator at or after @p from, or the end. */
    const char *past(const char *from, const char *terminator) const
    {
        const size_t length = std::strlen(terminator);
        while (from < mEnd) {
            const char *at = static_cast<const char *>(std::memchr(from, *terminator, size_t(mEnd - from)));
            if (!at || size_t(mEnd - at) < length) {
                break;
            }
            if (std::memcmp(at, terminator, length) == 0) {
                return at + length;
            }
            from = at + 1;
        }
        return mEnd;
    }

    /** A tag or a declaration: attribute values may hold ">" and "=" in quotes. */
    void readTag(Piece *piece)
    {
        const char *const start = mPos;
        piece->kind = start[1] == '/' ? EndTag : start[1] == '!' ? Declaration : StartTag;
        char quote = 0;
        const char *i = start + 1;
        for (; i < mEnd; ++i) {
            const char c = *i;
            if (quote) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '=') {
                ++piece->attributes;
            } else if (c == '>') {
                break;
            }
        }
        if (i == mEnd) {
            mPos = mEnd;
            return;
        }
        if (piece->kind == StartTag && i[-1] == '/') {
            piece->kind = EmptyElementTag;
        } else if (piece->kind == StartTag) {
            ++mDepth;
        } else if (piece->kind == EndTag) {
            --mDepth;
        }
        mPos = i + 1;
    }

    const char *mPos;
    const char *const mEnd;
    int mDepth = 0;
};

} // namespace DavResponse
} // namespace Velmor

#endif
