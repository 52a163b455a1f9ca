#include "responsetree_p.h"

#include <QXmlStreamReader>

namespace Velmor
{

namespace
{
/**
 * A copy of @p text allocated to its size. On Qt 5 the reader hands out
 * references into its buffer, whose toString() returns the whole buffer when
 * the reference covers it (most text pieces), so every kept ETag or href
 * would hold the buffer's capacity.
 */
QString exactCopy(QStringView text)
{
    return QString(text.data(), text.size());
}

/**
 * Whether @p text is white space only, by the test QDomDocument applies to
 * the character data between two pieces of markup (QString::simplified()).
 */
bool isBlank(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isSpace()) {
            return false;
        }
    }
    return true;
}

/** @p text with a carriage return before each line feed, allocated to its size. */
QString withCarriageReturns(const QString &text)
{
    QString kept(text.size() + int(text.count(QLatin1Char('\n'))), Qt::Uninitialized);
    QChar *to = kept.data();
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            *to++ = QLatin1Char('\r');
        }
        *to++ = c;
    }
    return kept;
}

} // namespace

QString ResponseTree::sharedName(QStringView name)
{
    // An open-addressed table that only grows: an answer names few
    // elements and namespaces, and each is looked up by its size and three
    // of its characters. Once the table is three-quarters full, later names
    // are copied without being kept.
    if (mNames.isEmpty()) {
        mNames.resize(NameSlots);
    }
    const int size = name.size();
    uint key = uint(size);
    if (size > 0) {
        key = ((key * 31u + name.at(0).unicode()) * 31u + name.at(size / 2).unicode()) * 31u + name.at(size - 1).unicode();
    }
    key *= 0x9E3779B1u;
    for (uint i = key >> (32 - NameSlotBits);; i = (i + 1) % NameSlots) {
        NameSlot &slot = mNames[int(i)];
        if (!slot.used) {
            if (mNameCount >= NameSlots * 3 / 4) {
                return exactCopy(name);
            }
            slot.used = true;
            slot.key = key;
            slot.name = exactCopy(name);
            ++mNameCount;
            return slot.name;
        }
        if (slot.key == key && slot.name == name) {
            return slot.name;
        }
    }
}

bool ResponseTree::read(QXmlStreamReader *reader)
{
    mNodes.clear();
    mAttributes.clear();
    // The open elements, as indexes into mNodes; kept between reads for its capacity.
    QVector<int> &open = mOpen;
    open.clear();
    QString pendingText;
    // Whether the pending text came with CR LF line ends and lost its CRs on the way.
    bool pendingLostCrs = false;
    auto addText = [this, &open](QString text) {
        Node node;
        node.text = std::move(text);
        node.isText = true;
        node.end = mNodes.size() + 1;
        node.parent = open.last();
        mNodes.append(std::move(node));
    };
    // Text between two pieces of markup, as the DOM would keep it.
    auto flushText = [&pendingText, &pendingLostCrs, &addText]() {
        if (!pendingText.isEmpty()) {
            if (!isBlank(pendingText)) {
                addText(pendingLostCrs ? withCarriageReturns(pendingText) : pendingText);
            }
            pendingText.clear();
        }
        pendingLostCrs = false;
    };
    auto openElement = [this, reader, &open]() {
        Node node;
        node.namespaceUri = sharedName(reader->namespaceUri());
        node.localName = sharedName(reader->name());
        node.parent = open.isEmpty() ? -1 : open.last();
        const QXmlStreamAttributes attributes = reader->attributes();
        for (const QXmlStreamAttribute &attribute : attributes) {
            mAttributes.append({mNodes.size(), sharedName(attribute.namespaceUri()), sharedName(attribute.name()), exactCopy(attribute.value())});
        }
        open.append(mNodes.size());
        mNodes.append(std::move(node));
    };

    openElement();
    while (!reader->atEnd()) {
        switch (reader->readNext()) {
        case QXmlStreamReader::StartElement:
            flushText();
            openElement();
            break;
        case QXmlStreamReader::EndElement:
            flushText();
            mNodes[open.last()].end = mNodes.size();
            open.removeLast();
            if (open.isEmpty()) {
                return true;
            }
            break;
        case QXmlStreamReader::Characters:
            if (reader->isCDATA()) {
                flushText();
                addText(exactCopy(reader->text()));
            } else if (pendingText.isEmpty()) {
                // Most text comes as one piece: allocated to size, it is what
                // the results (ETags, data) share, without the slack of a
                // growing string or of the reader's buffer.
                pendingText = exactCopy(reader->text());
            } else {
                pendingText += reader->text();
            }
            break;
        case QXmlStreamReader::ProcessingInstruction:
            flushText();
            if (reader->processingInstructionTarget() == QLatin1String(VELMOR_CR_INSTRUCTION)) {
                addText(QStringLiteral("\r"));
            } else if (reader->processingInstructionTarget() == QLatin1String(VELMOR_CRLF_INSTRUCTION)) {
                pendingLostCrs = true;
            }
            break;
        case QXmlStreamReader::Comment:
            flushText();
            break;
        default:
            break;
        }
    }
    return false;
}

ResponseTree::Element ResponseTree::root() const
{
    return mNodes.isEmpty() ? Element() : Element(this, 0);
}

void ResponseTree::clear()
{
    mNodes.clear();
    mAttributes.clear();
}

QString ResponseTree::Element::namespaceUri() const
{
    return mTree ? mTree->mNodes.at(mIndex).namespaceUri : QString();
}

QString ResponseTree::Element::localName() const
{
    return mTree ? mTree->mNodes.at(mIndex).localName : QString();
}

QString ResponseTree::Element::attribute(const QString &namespaceUri, const QString &localName) const
{
    QString found;
    forEachAttribute([&](const QString &attributeNamespace, const QString &attributeName, const QString &value) {
        if (found.isNull() && attributeName == localName && attributeNamespace == namespaceUri) {
            found = value;
        }
    });
    return found;
}

template<typename Accept>
ResponseTree::Element ResponseTree::Element::firstElementFrom(int from, int end, const Accept &accept) const
{
    const QVector<Node> &nodes = mTree->mNodes;
    for (int i = from; i < end; i = nodes.at(i).end) {
        if (accept(i)) {
            return Element(mTree, i);
        }
    }
    return {};
}

ResponseTree::Element ResponseTree::Element::firstChildElement(const QString &namespaceUri, const QString &localName) const
{
    if (!mTree) {
        return {};
    }
    return firstElementFrom(mIndex + 1, subtreeEnd(), [&](int index) {
        return matches(index, namespaceUri, localName);
    });
}

ResponseTree::Element ResponseTree::Element::firstChildElement() const
{
    if (!mTree) {
        return {};
    }
    return firstElementFrom(mIndex + 1, subtreeEnd(), [this](int index) {
        return !mTree->mNodes.at(index).isText;
    });
}

ResponseTree::Element ResponseTree::Element::nextSiblingElement(const QString &namespaceUri, const QString &localName) const
{
    if (!mTree || mTree->mNodes.at(mIndex).parent < 0) {
        return {};
    }
    const QVector<Node> &nodes = mTree->mNodes;
    return firstElementFrom(nodes.at(mIndex).end, nodes.at(nodes.at(mIndex).parent).end, [&](int index) {
        return matches(index, namespaceUri, localName);
    });
}

ResponseTree::Element ResponseTree::Element::nextSiblingElement() const
{
    if (!mTree || mTree->mNodes.at(mIndex).parent < 0) {
        return {};
    }
    const QVector<Node> &nodes = mTree->mNodes;
    return firstElementFrom(nodes.at(mIndex).end, nodes.at(nodes.at(mIndex).parent).end, [this](int index) {
        return !mTree->mNodes.at(index).isText;
    });
}

QString ResponseTree::Element::text() const
{
    QString text;
    if (!mTree) {
        return text;
    }
    const QVector<Node> &nodes = mTree->mNodes;
    for (int i = mIndex + 1; i < nodes.at(mIndex).end; ++i) {
        if (nodes.at(i).isText) {
            text += nodes.at(i).text;
        }
    }
    return text;
}

QString ResponseTree::Element::characterData() const
{
    QString text;
    if (!mTree) {
        return text;
    }
    const QVector<Node> &nodes = mTree->mNodes;
    for (int i = mIndex + 1; i < nodes.at(mIndex).end; i = nodes.at(i).end) {
        if (!nodes.at(i).isText) {
            return QString();
        }
        text += nodes.at(i).text;
    }
    return text;
}

} // namespace Velmor
