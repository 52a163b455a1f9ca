#include "zeliodebug_p.h"

// Function-local static: created once, safe against concurrent first use.
Q_LOGGING_CATEGORY(ZELIO_LOG, "nalta.dav.transport", QtInfoMsg)
