#pragma once
#include <QLoggingCategory>

// The application's one logger, "QMX1". Levels map as DEBUG, INFO, WARNING, ERROR
// to qCDebug, qCInfo, qCWarning, qCCritical.
Q_DECLARE_LOGGING_CATEGORY(lcQmx)

#define LOG_DEBUG() qCDebug(lcQmx).noquote()
#define LOG_INFO() qCInfo(lcQmx).noquote()
#define LOG_WARNING() qCWarning(lcQmx).noquote()
#define LOG_ERROR() qCCritical(lcQmx).noquote()
