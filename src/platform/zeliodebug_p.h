// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_ZELIODEBUG_P_H
#define VELMOR_ZELIODEBUG_P_H

#include "velmor_export.h"

#include <QLoggingCategory>

/**
 * The transport's logging category "nalta.dav.transport", enabled from the
 * info level upwards: requests sent, redirections, authentication and
 * failures, below the library's own "nalta.dav".
 */
VELMOR_AUTOTEST_EXPORT const QLoggingCategory &ZELIO_LOG();

#endif
