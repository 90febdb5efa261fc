#pragma once
#include <QMetaType>

// Outcome of a search for a device on the serial ports.
enum class CommResult : int { FAIL = 1, SUCCESS, BOOTLOADER, BOOTLOADER_STARTED, ERROR, QMX2_PROGRAMMER, JDQ4_ADAPTER };

Q_DECLARE_METATYPE(CommResult)
