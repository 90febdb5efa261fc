#pragma once
#include "core/MessageArgs.h"

#include <QSettings>
#include <QString>

// Each test starts from the defaults: both stores emptied, the page argument types known.
inline void startFromDefaults()
{
    QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-X")).clear();
    QSettings(QStringLiteral("Korvel"), QStringLiteral("QMX-StateTracker")).clear();
    registerMessageArgTypes();
}
