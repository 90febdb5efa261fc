#pragma once
#include <QMetaType>

// What a starter asks of the automatic tool change. `start` turns a LOAD into a SWAP
// when another tool is in the spindle.
enum class RapidChangeAtcAction { LOAD = 1, UNLOAD, SWAP };

Q_DECLARE_METATYPE(RapidChangeAtcAction)
