#include "velmordebug_p.h"

// Function-local static: created once, safe against concurrent first use.
Q_LOGGING_CATEGORY(VELMOR_LOG, "nalta.dav", QtInfoMsg)
