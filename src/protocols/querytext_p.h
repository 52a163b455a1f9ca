// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_QUERYTEXT_P_H
#define VELMOR_QUERYTEXT_P_H

#include "velmor_export.h"

#include <QString>

namespace Velmor
{
class XMLQueryBuilder;

/**
 * The request body that @p query builds, as it is sent: exactly
 * domText(query.buildQuery()). The multiget builders of CalDAV and CardDAV
 * (those classes themselves, not classes derived from them) have their text
 * written without building the document, which cost more than the text
 * itself for a few thousand hrefs; any other builder goes through the
 * document.
 */
VELMOR_AUTOTEST_EXPORT QString queryText(const XMLQueryBuilder &query);

} // namespace Velmor

#endif
