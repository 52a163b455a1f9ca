// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_UTF8XMLREADER_P_H
#define VELMOR_UTF8XMLREADER_P_H

#include "velmor_export.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>
#include <QVector>
#include <QXmlStreamReader>

namespace Velmor
{

/**
 * A pull reader over the bytes of a UTF-8 XML document with namespace
 * processing, for the plain XML that servers send in their largest answers
 * (listings and multigets). It walks the bytes once, without decoding the
 * document into a string first, and hands out the tokens of
 * QXmlStreamReader (StartElement, EndElement, Characters, Comment,
 * EndDocument, Invalid) with the same accessors, so that ResponseTree reads
 * either.
 *
 * It reads only a subset of XML, and refuses the document (Invalid,
 * hasError()) at the first sign of anything else: a document type
 * declaration, a processing instruction other than the XML declaration,
 * an encoding other than UTF-8, a version other than 1.0, non-ASCII names,
 * entities other than the five predefined ones, nesting deeper than
 * DavResponse::maxElementDepth() or more than DavResponse::maxAttributes()
 * attributes on an element; and every well-formedness or namespace error.
 * A refused document may still be XML: the caller reads it again the slow
 * way.
 *
 * Unlike QXmlStreamReader it applies no line end handling to character
 * data: a carriage return in the bytes is one in the text (item data needs
 * its CR LF, and the DOM kept them too). One Characters token covers all
 * the text and references between two pieces of markup; a CDATA section is
 * a token of its own (isCDATA()). Attributes other than namespace
 * declarations are checked but not kept. The document's bytes must outlive
 * the reader.
 */
class VELMOR_EXPORT Utf8XmlReader
{
public:
    explicit Utf8XmlReader(const QByteArray &document);

    /** Reads the next token; Invalid once the document is refused. */
    QXmlStreamReader::TokenType readNext();
    /** After EndDocument or Invalid. */
    bool atEnd() const
    {
        return mState == State::Done || mState == State::Failed;
    }
    /** Whether the document was refused. */
    bool hasError() const
    {
        return mState == State::Failed;
    }

    /** The local name of the element of a StartElement or EndElement token. */
    QLatin1String name() const
    {
        return mName;
    }
    /** The namespace URI of that element; empty for none. */
    const QString &namespaceUri() const;
    /** The decoded character data of a Characters token. */
    QString text() const;
    /** Whether the Characters token is a CDATA section. */
    bool isCDATA() const
    {
        return mIsCData;
    }
    /** Always empty: the reader refuses processing instructions. */
    QLatin1String processingInstructionTarget() const
    {
        return QLatin1String();
    }

private:
    enum class State { Start, Prolog, Content, Epilog, Done, Failed };
    struct Binding {
        /** The prefix, in the document's bytes; empty for the default namespace. */
        const char *prefix;
        int prefixSize;
        QString uri;
    };
    struct OpenElement {
        /** The qualified name, in the document's bytes. */
        const char *qualifiedName;
        int qualifiedNameSize;
        int localNameOffset;
        /** Index of the element's namespace in mBindings; -1 for none. */
        int binding;
        /** Size of mBindings before the element's own declarations. */
        int bindingsBefore;
    };
    struct Attribute {
        const char *name;
        int nameSize;
        /** Size of the prefix; 0 for none. */
        int prefixSize;
        const char *value;
        int valueSize;
        /** Whether the value holds no reference and no white space other than spaces. */
        bool valueIsPlain;
        /** Index of the namespace of a prefixed attribute in mBindings; -1 otherwise. */
        int binding = -1;
    };

    QXmlStreamReader::TokenType fail();
    bool readDeclaration();
    const char *skipSpace(const char *from) const;
    bool skipMisc();
    bool skipComment();
    QXmlStreamReader::TokenType readStartTag();
    QXmlStreamReader::TokenType readEndTag();
    QXmlStreamReader::TokenType readText();
    QXmlStreamReader::TokenType readCData();
    /** Makes the bytes from @p begin to @p end the Characters token. */
    QXmlStreamReader::TokenType characters(const uchar *begin, const uchar *end, int saved, bool plain, bool isCData);
    QXmlStreamReader::TokenType endElement();
    const char *readName(const char *from, int *prefixSize) const;
    const char *readAttributeValue(const char *from, char quote, bool *plain) const;
    int findBinding(const char *prefix, int prefixSize) const;
    bool declareNamespaces();
    bool hasDuplicateAttributes() const;

    const char *mPos;
    const char *mEnd;
    State mState = State::Start;
    QLatin1String mName;
    int mBinding = -1;
    /** The bindings left by an element that ended; dropped at the next token. */
    int mBindingsToKeep = -1;
    bool mEmptyElementOpen = false;

    // The current Characters token: its bytes, whether it holds references
    // or non-ASCII bytes, and its length in UTF-16 code units.
    const char *mText = nullptr;
    int mTextSize = 0;
    bool mTextIsPlain = true;
    int mTextLength = 0;
    bool mIsCData = false;

    QVector<Binding> mBindings;
    QVector<OpenElement> mOpen;
    QVector<Attribute> mAttributes;
};

} // namespace Velmor

#endif
