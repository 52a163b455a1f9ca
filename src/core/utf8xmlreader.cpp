#include "utf8xmlreader_p.h"

#include "davnamespaces_p.h"
#include "davresponse_p.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Velmor
{

namespace
{

/**
 * Which bytes end a run of plain ASCII in each context, so that the readers
 * below skip over the bulk of a document one table lookup per byte. A
 * "stop" byte is looked at more closely: markup, references, the end of
 * the section, a control character or the lead byte of a UTF-8 sequence.
 */
struct ByteClasses {
    bool textStop[256];
    bool cdataStop[256];
    bool commentStop[256];
    bool attributeStop[256];
    bool nameStart[256];
    bool nameChar[256];
    bool space[256];

    ByteClasses()
    {
        for (int c = 0; c < 256; ++c) {
            const bool lineSpace = c == '\t' || c == '\n' || c == '\r';
            const bool other = (c < 0x20 && !lineSpace) || c >= 0x80;
            textStop[c] = other || c == '<' || c == '&' || c == ']';
            cdataStop[c] = other || c == ']';
            commentStop[c] = other || c == '-';
            attributeStop[c] = other || lineSpace || c == '<' || c == '&' || c == '"' || c == '\'';
            nameStart[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
            nameChar[c] = nameStart[c] || (c >= '0' && c <= '9') || c == '.' || c == '-';
            space[c] = lineSpace || c == ' ';
        }
    }
};

const ByteClasses classes;

/**
 * The first byte from @p p on that @p stops marks, or @p end: the bulk of
 * character data is skipped sixteen bytes at a time where SSE2 is there.
 * @p stops must mark exactly the control characters other than TAB, LF and
 * CR, the bytes from 0x80 on, and @p a, @p b and @p c.
 */
template<char a, char b, char c>
const uchar *skipPlain(const uchar *p, const uchar *end, const bool *stops)
{
#ifdef __SSE2__
    // Compared as signed bytes, those from 0x80 on are below the space too.
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i stopA = _mm_set1_epi8(a);
    const __m128i stopB = _mm_set1_epi8(b);
    const __m128i stopC = _mm_set1_epi8(c);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i lineSpace = _mm_or_si128(_mm_cmpeq_epi8(bytes, tab), _mm_or_si128(_mm_cmpeq_epi8(bytes, lf), _mm_cmpeq_epi8(bytes, cr)));
        __m128i stop = _mm_andnot_si128(lineSpace, _mm_cmplt_epi8(bytes, space));
        stop = _mm_or_si128(stop, _mm_or_si128(_mm_cmpeq_epi8(bytes, stopA), _mm_or_si128(_mm_cmpeq_epi8(bytes, stopB), _mm_cmpeq_epi8(bytes, stopC))));
        const int mask = _mm_movemask_epi8(stop);
        if (mask) {
            return p + __builtin_ctz(uint(mask));
        }
        p += 16;
    }
#endif
    while (p < end && !stops[*p]) {
        ++p;
    }
    return p;
}

/**
 * The length of the UTF-8 sequence at @p p, or 0 when it is no well-formed
 * sequence (overlong, a surrogate, beyond U+10FFFF, cut off) or encodes
 * U+FFFE or U+FFFF, which are no XML characters, or U+FEFF. The stream
 * reader's decoder drops a U+FEFF that is the first non-ASCII character of
 * a document and happens to begin one of its reads; an answer holding one
 * goes to it, so that it reads as it always has.
 */
int sequenceLength(const uchar *p, const uchar *end)
{
    const uchar lead = p[0];
    auto continues = [p, end](int i) {
        return end - p > i && (p[i] & 0xC0) == 0x80;
    };
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continues(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continues(1) || !continues(2) || (lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] > 0x9F)
            || (lead == 0xEF && ((p[1] == 0xBF && p[2] >= 0xBE) || (p[1] == 0xBB && p[2] == 0xBF)))) {
            return 0;
        }
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continues(1) || !continues(2) || !continues(3) || (lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] > 0x8F)) {
            return 0;
        }
        return 4;
    }
    return 0;
}

/** UTF-16 code units fewer than bytes for a sequence of @p length bytes. */
int unitsSaved(int length)
{
    return length == 4 ? 2 : length - 1;
}

bool isXmlChar(uint c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool startsWith(const char *p, const char *end, const char *prefix, size_t size)
{
    return size_t(end - p) >= size && std::memcmp(p, prefix, size) == 0;
}

/**
 * The length of the reference at @p p (at its "&", up to and including the
 * ";") and in @p codePoint the character it stands for; 0 when it is no
 * predefined entity or no character reference to an XML character.
 */
int referenceLength(const uchar *p, const uchar *end, uint *codePoint)
{
    struct Entity {
        const char *text;
        size_t size;
        char character;
    };
    static const Entity entities[] = {{"&amp;", 5, '&'}, {"&lt;", 4, '<'}, {"&gt;", 4, '>'}, {"&quot;", 6, '"'}, {"&apos;", 6, '\''}};
    const char *at = reinterpret_cast<const char *>(p);
    const char *stop = reinterpret_cast<const char *>(end);
    if (end - p < 3) {
        return 0;
    }
    if (p[1] != '#') {
        for (const Entity &entity : entities) {
            if (startsWith(at, stop, entity.text, entity.size)) {
                *codePoint = uchar(entity.character);
                return int(entity.size);
            }
        }
        return 0;
    }
    const bool hex = p[2] == 'x';
    const uchar *i = p + (hex ? 3 : 2);
    const uchar *digits = i;
    uint value = 0;
    for (; i < end && *i != ';'; ++i) {
        const uchar c = *i;
        uint digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return 0;
        }
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) {
            return 0;
        }
    }
    if (i == end || i == digits || !isXmlChar(value)) {
        return 0;
    }
    *codePoint = value;
    return int(i + 1 - p);
}

QChar *put(uint codePoint, QChar *out)
{
    if (codePoint > 0xFFFF) {
        *out++ = QChar(QChar::highSurrogate(codePoint));
        *out++ = QChar(QChar::lowSurrogate(codePoint));
    } else {
        *out++ = QChar(ushort(codePoint));
    }
    return out;
}

/**
 * Decodes the bytes from @p p to @p end, checked before, into @p out;
 * references are resolved when @p references is set (text, not CDATA).
 */
QChar *decode(const uchar *p, const uchar *end, bool references, QChar *out)
{
    while (p < end) {
        const uchar c = *p;
        uint codePoint;
        if (c < 0x80) {
            if (c == '&' && references) {
                p += referenceLength(p, end, &codePoint);
                out = put(codePoint, out);
            } else {
                *out++ = QLatin1Char(char(c));
                ++p;
            }
        } else if (c < 0xE0) {
            out = put(uint(c & 0x1F) << 6 | (p[1] & 0x3F), out);
            p += 2;
        } else if (c < 0xF0) {
            out = put(uint(c & 0x0F) << 12 | uint(p[1] & 0x3F) << 6 | (p[2] & 0x3F), out);
            p += 3;
        } else {
            out = put(uint(c & 0x07) << 18 | uint(p[1] & 0x3F) << 12 | uint(p[2] & 0x3F) << 6 | (p[3] & 0x3F), out);
            p += 4;
        }
    }
    return out;
}

const char xmlPrefix[] = "xml";
const char xmlnsPrefix[] = "xmlns";

bool isXmlns(const char *name, int size)
{
    return size == 5 && std::memcmp(name, xmlnsPrefix, 5) == 0;
}

} // namespace

Utf8XmlReader::Utf8XmlReader(const QByteArray &document)
    : mPos(document.constData())
    , mEnd(document.constData() + document.size())
{
    // Bound to its namespace by definition (Namespaces in XML 1.0 §3).
    mBindings.append(Binding{xmlPrefix, 3, Ns::xml()});
}

const QString &Utf8XmlReader::namespaceUri() const
{
    static const QString none;
    return mBinding < 0 ? none : mBindings.at(mBinding).uri;
}

QString Utf8XmlReader::text() const
{
    if (mTextIsPlain) {
        return QString::fromLatin1(mText, mTextSize);
    }
    QString text(mTextLength, Qt::Uninitialized);
    const uchar *begin = reinterpret_cast<const uchar *>(mText);
    QChar *end = decode(begin, begin + mTextSize, !mIsCData, text.data());
    Q_ASSERT(end == text.constData() + mTextLength);
    Q_UNUSED(end);
    return text;
}

QXmlStreamReader::TokenType Utf8XmlReader::fail()
{
    mState = State::Failed;
    return QXmlStreamReader::Invalid;
}

QXmlStreamReader::TokenType Utf8XmlReader::readNext()
{
    if (mBindingsToKeep >= 0) {
        mBindings.resize(mBindingsToKeep);
        mBindingsToKeep = -1;
    }
    if (mEmptyElementOpen) {
        mEmptyElementOpen = false;
        return endElement();
    }
    switch (mState) {
    case State::Start:
        if (startsWith(mPos, mEnd, "\xEF\xBB\xBF", 3)) {
            mPos += 3;
        }
        if (startsWith(mPos, mEnd, "<?xml", 5) && !readDeclaration()) {
            return fail();
        }
        mState = State::Prolog;
        Q_FALLTHROUGH();
    case State::Prolog:
        if (!skipMisc() || mEnd - mPos < 2 || mPos[0] != '<' || !classes.nameStart[uchar(mPos[1])]) {
            return fail();
        }
        mState = State::Content;
        return readStartTag();
    case State::Content:
        if (mPos == mEnd) {
            return fail();
        }
        if (*mPos != '<') {
            return readText();
        }
        if (mEnd - mPos < 2) {
            return fail();
        }
        if (mPos[1] == '/') {
            return readEndTag();
        }
        if (classes.nameStart[uchar(mPos[1])]) {
            return readStartTag();
        }
        if (startsWith(mPos, mEnd, "<!--", 4)) {
            return skipComment() ? QXmlStreamReader::Comment : fail();
        }
        if (startsWith(mPos, mEnd, "<![CDATA[", 9)) {
            return readCData();
        }
        // A processing instruction, a declaration or no markup at all.
        return fail();
    case State::Epilog:
        if (!skipMisc() || mPos != mEnd) {
            return fail();
        }
        mState = State::Done;
        return QXmlStreamReader::EndDocument;
    case State::Done:
        return QXmlStreamReader::EndDocument;
    case State::Failed:
        break;
    }
    return QXmlStreamReader::Invalid;
}

bool Utf8XmlReader::readDeclaration()
{
    // XML 1.0 §2.8: '<?xml' VersionInfo EncodingDecl? SDDecl? S? '?>', in
    // that order; only version 1.0 and UTF-8 are read here.
    const char *p = mPos + 5;
    QLatin1String value;
    auto pseudoAttribute = [this, &p, &value](const char *name) {
        const char *at = skipSpace(p);
        const size_t size = std::strlen(name);
        if (at == p || !startsWith(at, mEnd, name, size)) {
            return false;
        }
        at = skipSpace(at + size);
        if (at == mEnd || *at != '=') {
            return false;
        }
        at = skipSpace(at + 1);
        if (at == mEnd || (*at != '"' && *at != '\'')) {
            return false;
        }
        const char *close = static_cast<const char *>(std::memchr(at + 1, *at, size_t(mEnd - at - 1)));
        if (!close) {
            return false;
        }
        value = QLatin1String(at + 1, int(close - at - 1));
        p = close + 1;
        return true;
    };
    if (!pseudoAttribute("version") || value != QLatin1String("1.0")) {
        return false;
    }
    if (pseudoAttribute("encoding") && (value.size() != 5 || qstrnicmp(value.data(), "UTF-8", 5) != 0)) {
        return false;
    }
    if (pseudoAttribute("standalone") && value != QLatin1String("yes") && value != QLatin1String("no")) {
        return false;
    }
    p = skipSpace(p);
    if (!startsWith(p, mEnd, "?>", 2)) {
        return false;
    }
    mPos = p + 2;
    return true;
}

const char *Utf8XmlReader::skipSpace(const char *from) const
{
    while (from < mEnd && classes.space[uchar(*from)]) {
        ++from;
    }
    return from;
}

bool Utf8XmlReader::skipMisc()
{
    for (;;) {
        mPos = skipSpace(mPos);
        if (!startsWith(mPos, mEnd, "<!--", 4)) {
            return true;
        }
        if (!skipComment()) {
            return false;
        }
    }
}

bool Utf8XmlReader::skipComment()
{
    // XML 1.0 §2.5: no "--" inside, so none before the closing "-->" either.
    const uchar *p = reinterpret_cast<const uchar *>(mPos + 4);
    const uchar *end = reinterpret_cast<const uchar *>(mEnd);
    for (;;) {
        p = skipPlain<'-', '-', '-'>(p, end, classes.commentStop);
        if (p == end) {
            return false;
        }
        if (*p == '-') {
            if (end - p > 1 && p[1] == '-') {
                if (end - p > 2 && p[2] == '>') {
                    mPos = reinterpret_cast<const char *>(p + 3);
                    return true;
                }
                return false;
            }
            ++p;
        } else if (*p >= 0x80) {
            const int length = sequenceLength(p, end);
            if (!length) {
                return false;
            }
            p += length;
        } else {
            return false;
        }
    }
}

const char *Utf8XmlReader::readName(const char *from, int *prefixSize) const
{
    // An ASCII NCName, or two joined by one colon (Namespaces in XML 1.0 §4).
    *prefixSize = 0;
    if (from == mEnd || !classes.nameStart[uchar(*from)]) {
        return nullptr;
    }
    const char *p = from + 1;
    while (p < mEnd) {
        if (classes.nameChar[uchar(*p)]) {
            ++p;
        } else if (*p == ':' && *prefixSize == 0 && mEnd - p > 1 && classes.nameStart[uchar(p[1])]) {
            *prefixSize = int(p - from);
            p += 2;
        } else {
            break;
        }
    }
    return p;
}

const char *Utf8XmlReader::readAttributeValue(const char *from, char quote, bool *plain) const
{
    const uchar *p = reinterpret_cast<const uchar *>(from);
    const uchar *end = reinterpret_cast<const uchar *>(mEnd);
    *plain = true;
    for (;;) {
        while (p < end && !classes.attributeStop[*p]) {
            ++p;
        }
        if (p == end) {
            return nullptr;
        }
        const uchar c = *p;
        if (c == uchar(quote)) {
            return reinterpret_cast<const char *>(p);
        }
        if (c == '"' || c == '\'') {
            ++p;
        } else if (c == '\t' || c == '\n' || c == '\r') {
            // Attribute value normalisation would make spaces of them.
            *plain = false;
            ++p;
        } else if (c == '&') {
            uint codePoint;
            const int length = referenceLength(p, end, &codePoint);
            if (!length) {
                return nullptr;
            }
            *plain = false;
            p += length;
        } else if (c >= 0x80) {
            const int length = sequenceLength(p, end);
            if (!length) {
                return nullptr;
            }
            p += length;
        } else {
            // "<" or a control character.
            return nullptr;
        }
    }
}

int Utf8XmlReader::findBinding(const char *prefix, int prefixSize) const
{
    for (int i = mBindings.size() - 1; i >= 0; --i) {
        const Binding &binding = mBindings.at(i);
        if (binding.prefixSize == prefixSize && std::memcmp(binding.prefix, prefix, size_t(prefixSize)) == 0) {
            return i;
        }
    }
    return -1;
}

bool Utf8XmlReader::declareNamespaces()
{
    // Namespaces in XML 1.0 §3: "xmlns" and "xmlns:p"; a prefix cannot be
    // undeclared, and the two reserved prefixes and URIs are never bound anew.
    for (const Attribute &attribute : qAsConst(mAttributes)) {
        const bool isDefault = attribute.prefixSize == 0 && isXmlns(attribute.name, attribute.nameSize);
        if (!isDefault && !(attribute.prefixSize == 5 && isXmlns(attribute.name, 5))) {
            continue;
        }
        const char *prefix = isDefault ? attribute.name : attribute.name + 6;
        const int prefixSize = isDefault ? 0 : attribute.nameSize - 6;
        if (!attribute.valueIsPlain || (!isDefault && (attribute.valueSize == 0 || (prefixSize == 3 && std::memcmp(prefix, xmlPrefix, 3) == 0)
                                                       || isXmlns(prefix, prefixSize)))) {
            return false;
        }
        const QString uri = QString::fromUtf8(attribute.value, attribute.valueSize);
        if (uri == Ns::xml() || uri == Ns::xmlns()) {
            return false;
        }
        mBindings.append(Binding{prefix, prefixSize, uri});
    }
    // Then the other attributes' prefixes, and no two attributes with the same
    // namespace and local name.
    for (int i = 0; i < mAttributes.size(); ++i) {
        Attribute &attribute = mAttributes[i];
        if (attribute.prefixSize == 0 || isXmlns(attribute.name, attribute.prefixSize)) {
            continue;
        }
        attribute.binding = findBinding(attribute.name, attribute.prefixSize);
        if (attribute.binding < 0) {
            return false;
        }
        const QLatin1String localName(attribute.name + attribute.prefixSize + 1, attribute.nameSize - attribute.prefixSize - 1);
        for (int j = 0; j < i; ++j) {
            const Attribute &other = mAttributes.at(j);
            if (other.binding >= 0 && localName == QLatin1String(other.name + other.prefixSize + 1, other.nameSize - other.prefixSize - 1)
                && mBindings.at(other.binding).uri == mBindings.at(attribute.binding).uri) {
                return false;
            }
        }
    }
    return true;
}

bool Utf8XmlReader::hasDuplicateAttributes() const
{
    for (int i = 1; i < mAttributes.size(); ++i) {
        for (int j = 0; j < i; ++j) {
            if (mAttributes.at(i).nameSize == mAttributes.at(j).nameSize
                && std::memcmp(mAttributes.at(i).name, mAttributes.at(j).name, size_t(mAttributes.at(i).nameSize)) == 0) {
                return true;
            }
        }
    }
    return false;
}

QXmlStreamReader::TokenType Utf8XmlReader::readStartTag()
{
    const char *name = mPos + 1;
    int prefixSize;
    const char *p = readName(name, &prefixSize);
    const int nameSize = int(p - name);
    mAttributes.clear();
    bool empty = false;
    for (;;) {
        const char *next = skipSpace(p);
        if (next == mEnd) {
            return fail();
        }
        if (*next == '>') {
            p = next + 1;
            break;
        }
        if (*next == '/') {
            if (mEnd - next < 2 || next[1] != '>') {
                return fail();
            }
            p = next + 2;
            empty = true;
            break;
        }
        // XML 1.0 §3.1: attributes are separated by white space.
        if (next == p || mAttributes.size() == DavResponse::maxAttributes()) {
            return fail();
        }
        Attribute attribute;
        attribute.name = next;
        p = readName(next, &attribute.prefixSize);
        if (!p) {
            return fail();
        }
        attribute.nameSize = int(p - next);
        p = skipSpace(p);
        if (p == mEnd || *p != '=') {
            return fail();
        }
        p = skipSpace(p + 1);
        if (p == mEnd || (*p != '"' && *p != '\'')) {
            return fail();
        }
        attribute.value = p + 1;
        p = readAttributeValue(attribute.value, *p, &attribute.valueIsPlain);
        if (!p) {
            return fail();
        }
        attribute.valueSize = int(p - attribute.value);
        ++p;
        mAttributes.append(attribute);
    }
    if (mOpen.size() == DavResponse::maxElementDepth() || isXmlns(name, nameSize)) {
        return fail();
    }
    const int bindingsBefore = mBindings.size();
    if (!mAttributes.isEmpty() && (hasDuplicateAttributes() || !declareNamespaces())) {
        return fail();
    }
    // An unprefixed name is in the default namespace, if there is one.
    const int binding = findBinding(name, prefixSize);
    if (binding < 0 && prefixSize > 0) {
        return fail();
    }
    const int localNameOffset = prefixSize > 0 ? prefixSize + 1 : 0;
    mOpen.append(OpenElement{name, nameSize, localNameOffset, binding, bindingsBefore});
    mName = QLatin1String(name + localNameOffset, nameSize - localNameOffset);
    mBinding = binding;
    mEmptyElementOpen = empty;
    mPos = p;
    return QXmlStreamReader::StartElement;
}

QXmlStreamReader::TokenType Utf8XmlReader::readEndTag()
{
    const OpenElement &open = mOpen.last();
    const char *name = mPos + 2;
    if (!startsWith(name, mEnd, open.qualifiedName, size_t(open.qualifiedNameSize))) {
        return fail();
    }
    const char *p = skipSpace(name + open.qualifiedNameSize);
    if (p == mEnd || *p != '>') {
        return fail();
    }
    mPos = p + 1;
    return endElement();
}

QXmlStreamReader::TokenType Utf8XmlReader::endElement()
{
    const OpenElement open = mOpen.takeLast();
    mName = QLatin1String(open.qualifiedName + open.localNameOffset, open.qualifiedNameSize - open.localNameOffset);
    mBinding = open.binding;
    // The element's own declarations stay in force while its end is the token.
    mBindingsToKeep = open.bindingsBefore;
    if (mOpen.isEmpty()) {
        mState = State::Epilog;
    }
    return QXmlStreamReader::EndElement;
}

QXmlStreamReader::TokenType Utf8XmlReader::readText()
{
    const uchar *begin = reinterpret_cast<const uchar *>(mPos);
    const uchar *end = reinterpret_cast<const uchar *>(mEnd);
    const uchar *p = begin;
    bool plain = true;
    int saved = 0;
    for (;;) {
        p = skipPlain<'<', '&', ']'>(p, end, classes.textStop);
        if (p == end) {
            // Text runs to the end: the root element is never closed.
            return fail();
        }
        const uchar c = *p;
        if (c == '<') {
            break;
        }
        int length;
        if (c == ']') {
            // XML 1.0 §2.4: "]]>" may not appear in character data.
            if (end - p > 2 && p[1] == ']' && p[2] == '>') {
                return fail();
            }
            length = 1;
        } else if (c == '&') {
            uint codePoint = 0;
            length = referenceLength(p, end, &codePoint);
            saved += length - (codePoint > 0xFFFF ? 2 : 1);
        } else if (c >= 0x80) {
            length = sequenceLength(p, end);
            saved += unitsSaved(length);
        } else {
            length = 0;
        }
        if (!length) {
            return fail();
        }
        plain = plain && c == ']';
        p += length;
    }
    mPos = reinterpret_cast<const char *>(p);
    return characters(begin, p, saved, plain, false);
}

QXmlStreamReader::TokenType Utf8XmlReader::readCData()
{
    const uchar *begin = reinterpret_cast<const uchar *>(mPos + 9);
    const uchar *end = reinterpret_cast<const uchar *>(mEnd);
    const uchar *p = begin;
    int saved = 0;
    for (;;) {
        p = skipPlain<']', ']', ']'>(p, end, classes.cdataStop);
        if (p == end) {
            return fail();
        }
        if (*p == ']') {
            if (end - p > 2 && p[1] == ']' && p[2] == '>') {
                break;
            }
            ++p;
        } else if (*p >= 0x80) {
            const int length = sequenceLength(p, end);
            if (!length) {
                return fail();
            }
            saved += unitsSaved(length);
            p += length;
        } else {
            return fail();
        }
    }
    mPos = reinterpret_cast<const char *>(p + 3);
    return characters(begin, p, saved, saved == 0, true);
}

QXmlStreamReader::TokenType Utf8XmlReader::characters(const uchar *begin, const uchar *end, int saved, bool plain, bool isCData)
{
    mText = reinterpret_cast<const char *>(begin);
    mTextSize = int(end - begin);
    mTextIsPlain = plain;
    mTextLength = mTextSize - saved;
    mIsCData = isCData;
    return QXmlStreamReader::Characters;
}

} // namespace Velmor
