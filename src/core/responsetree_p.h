// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_RESPONSETREE_P_H
#define VELMOR_RESPONSETREE_P_H

#include "velmor_export.h"

#include <QString>
#include <QStringView>
#include <QVector>

#include <algorithm>

class QXmlStreamReader;

/**
 * The target of the processing instruction that stands for one carriage
 * return between two halves of a CDATA section (see ResponseTree).
 */
#define VELMOR_CR_INSTRUCTION "velmor-cr"
/**
 * The target of the processing instruction before text whose line ends
 * came as CR LF and reach the reader as LF (see ResponseTree).
 */
#define VELMOR_CRLF_INSTRUCTION "velmor-crlf"

namespace Velmor
{

/**
 * The elements and character data of one DAV:response of a multistatus
 * answer, or of the whole of a small answer (DavResponse::readDocument()),
 * read from a QXmlStreamReader: a compact, read-only stand-in for the DOM
 * subtree of that element. The large answers (listings and multigets) are
 * read one response at a time through it, so that neither a whole document
 * tree nor the parser's bookkeeping for one stays in memory.
 *
 * It reads what the DOM keeps of a document parsed with namespace
 * processing: elements with namespace URI and local name and their
 * attributes (namespace declarations are none), text and CDATA sections;
 * comments and processing instructions are dropped, and so is
 * text between markup that is only white space (QDomDocument drops it too).
 * The instruction named VELMOR_CR_INSTRUCTION is read as a CDATA
 * section holding one carriage return: the reader can only be handed CRs
 * that XML's line end handling would take away in that form. The text that
 * follows the instruction named VELMOR_CRLF_INSTRUCTION gets a carriage
 * return before each of its line feeds.
 * Nodes are kept in document order, each element knowing where its subtree
 * ends, so every lookup is a walk over an array without recursion.
 */
class VELMOR_AUTOTEST_EXPORT ResponseTree
{
public:
    /** A handle on one element of a tree; valid while the tree is unchanged. */
    class VELMOR_AUTOTEST_EXPORT Element
    {
    public:
        Element() = default;

        /** Whether the handle names no element. */
        bool isNull() const
        {
            return !mTree;
        }
        /** Whether both handles name the same element of the same tree, or are both null. */
        bool operator==(const Element &other) const
        {
            return mTree == other.mTree && mIndex == other.mIndex;
        }

        /** The namespace URI of the element; empty when it has none, or is null. */
        QString namespaceUri() const;
        /** The local name of the element; empty when it is null. */
        QString localName() const;
        /**
         * The value of the element's attribute with that namespace URI (empty
         * for none, as an attribute without a prefix has) and local name;
         * empty when there is none.
         */
        QString attribute(const QString &namespaceUri, const QString &localName) const;
        /**
         * Calls @p visit with the namespace URI, local name and value of each
         * attribute of the element, in document order.
         */
        template<typename Visit>
        void forEachAttribute(const Visit &visit) const;

        /** The first child element with that namespace and local name, or a null element. */
        Element firstChildElement(const QString &namespaceUri, const QString &localName) const;
        /** The first child element of any name, or a null element. */
        Element firstChildElement() const;
        /** The first following sibling with that namespace and local name, or a null element. */
        Element nextSiblingElement(const QString &namespaceUri, const QString &localName) const;
        /** The first following sibling element of any name, or a null element. */
        Element nextSiblingElement() const;
        /**
         * Calls @p visit with each descendant at any depth with that namespace
         * and local name, in document order.
         */
        template<typename Visit>
        void forEachDescendant(const QString &namespaceUri, const QString &localName, const Visit &visit) const;

        /** All character data below the element, in document order (QDomElement::text()). */
        QString text() const;
        /**
         * The text and CDATA children concatenated in document order; empty
         * when the element has a child element, or is null.
         */
        QString characterData() const;

    private:
        friend class ResponseTree;
        Element(const ResponseTree *tree, int index)
            : mTree(tree)
            , mIndex(index)
        {
        }
        /** Whether the node at @p index is an element with that namespace and local name. */
        inline bool matches(int index, const QString &namespaceUri, const QString &localName) const;
        /** The first element among the nodes from @p from up to @p end, siblings all, that @p accept takes. */
        template<typename Accept>
        Element firstElementFrom(int from, int end, const Accept &accept) const;
        /** Where the subtree of this element ends in the tree's nodes. */
        inline int subtreeEnd() const;

        const ResponseTree *mTree = nullptr;
        int mIndex = -1;
    };

    /**
     * Reads the element at which @p reader stands (its StartElement token has
     * just been read) up to and including its end tag, replacing what the tree
     * held. False when the reader met an error on the way; the tree's content
     * is then incomplete.
     */
    bool read(QXmlStreamReader *reader);

    /** The element read last, or a null element before the first read and after clear(). */
    Element root() const;

    /** Drops what the tree holds. */
    void clear();

private:
    struct Node {
        QString namespaceUri;
        QString localName;
        /** Character data of a text node; unused for elements. */
        QString text;
        /** Index after the last node of the subtree (index + 1 for text). */
        int end = 0;
        /** Index of the enclosing element; -1 for the root. */
        int parent = -1;
        bool isText = false;
    };
    struct Attribute {
        /** The index of the element's node. */
        int node = 0;
        QString namespaceUri;
        QString localName;
        QString value;
    };
    /** Whether @p name and @p other hold the same characters. */
    static inline bool sameName(const QString &name, const QString &other);
    /**
     * A shared copy of @p name: the few namespace URIs and local names that
     * every response repeats are allocated once per answer, not once per
     * element.
     */
    QString sharedName(QStringView name);

    struct NameSlot {
        QString name;
        uint key = 0;
        bool used = false;
    };
    /** The slot of a key is its top bits. */
    static constexpr int NameSlotBits = 7;
    static constexpr int NameSlots = 1 << NameSlotBits;
    QVector<Node> mNodes;
    /**
     * The attributes of all elements, in document order and so by node:
     * kept apart, as few answers have any.
     */
    QVector<Attribute> mAttributes;
    QVector<int> mOpen;
    QVector<NameSlot> mNames;
    int mNameCount = 0;
};

inline bool ResponseTree::sameName(const QString &name, const QString &other)
{
    // Names are short, and most that a lookup passes differ in length or in
    // their first characters: compared here, without a call.
    const int size = name.size();
    if (size != other.size()) {
        return false;
    }
    const QChar *a = name.constData();
    const QChar *b = other.constData();
    for (int i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

inline bool ResponseTree::Element::matches(int index, const QString &namespaceUri, const QString &localName) const
{
    const Node &node = mTree->mNodes.at(index);
    return !node.isText && sameName(node.localName, localName) && sameName(node.namespaceUri, namespaceUri);
}

inline int ResponseTree::Element::subtreeEnd() const
{
    return mTree->mNodes.at(mIndex).end;
}

template<typename Visit>
void ResponseTree::Element::forEachAttribute(const Visit &visit) const
{
    if (!mTree) {
        return;
    }
    const QVector<Attribute> &attributes = mTree->mAttributes;
    const int index = mIndex;
    auto at = std::lower_bound(attributes.cbegin(), attributes.cend(), index, [](const Attribute &attribute, int node) {
        return attribute.node < node;
    });
    for (; at != attributes.cend() && at->node == index; ++at) {
        visit(at->namespaceUri, at->localName, at->value);
    }
}

template<typename Visit>
void ResponseTree::Element::forEachDescendant(const QString &namespaceUri, const QString &localName, const Visit &visit) const
{
    if (!mTree) {
        return;
    }
    for (int i = mIndex + 1, end = subtreeEnd(); i < end; ++i) {
        if (matches(i, namespaceUri, localName)) {
            visit(Element(mTree, i));
        }
    }
}

} // namespace Velmor

#endif
