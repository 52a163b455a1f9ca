// This file is not part of the Velmor public API. It may change without
// notice and is never installed.
#ifndef VELMOR_DEBUG_P_H
#define VELMOR_DEBUG_P_H

#include "velmor_export.h"

#include <QLoggingCategory>

/** The library's logging category "nalta.dav", enabled from the info level upwards. */
VELMOR_AUTOTEST_EXPORT const QLoggingCategory &VELMOR_LOG();

#endif
