#include "core/AppLog.h"

Q_LOGGING_CATEGORY(lcQmx, "QMX1", QtDebugMsg)
