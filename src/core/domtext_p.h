// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DOMTEXT_P_H
#define VELMOR_DOMTEXT_P_H

#include "velmor_export.h"

#include <QString>
#include <QStringView>

class QDomDocument;

namespace Velmor
{

/**
 * The text output of @p document with an indentation of one space: exactly
 * what QDomDocument::toString(1) gives. Request bodies are sent in that
 * form; Qt's writer asks the text codec about every single character, which
 * made writing a multiget body of a few hundred hrefs cost more than
 * building it. Documents of the shape the query builders make (elements in
 * a namespace, without prefix or attributes, each holding either elements
 * or text) are written here; anything else, and text with surrogates (where
 * Qt's writer treats each half on its own), is left to Qt.
 */
VELMOR_AUTOTEST_EXPORT QString domText(const QDomDocument &document);

/** Where escaped text goes: the text of an element, or an attribute value in double quotes. */
enum class DomEscaping {
    CharacterData, ///< a carriage return becomes a reference
    AttributeValue, ///< a double quote becomes a reference
};

/**
 * Appends @p text to @p out escaped as domText() (and Qt's DOM writer)
 * escapes it: "<" and "&" always, ">" after "]]", and what @p escaping adds.
 * False, having appended part of it, at a surrogate.
 */
bool appendDomEscaped(QString *out, QStringView text, DomEscaping escaping);

} // namespace Velmor

#endif
