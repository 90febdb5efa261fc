/*
 * Numbers the message pages and the screen orientations from 1, so a zero value matches no
 * enumerator, and lets QVariant carry both.
 */
#pragma once
#include <QMetaType>

// The full-screen message pages a part may request.
enum class MessageTypes : int {
    DISCONNECT = 1, CONNECT, ERROR, FIRMWARE, UPDATE, HOMING, PROBING, MANUAL_TOOL_CHANGE,
    EASY_ATC_TOOL_CHANGE, MOTOR_ERROR, TOOL_SET_WIZARD, RAPIDCHANGE_ATC_WIZARD, SPINDLE_WARMUP,
    WELCOME_WIZARD, RECOVER_STATE
};

enum class ScreenOrientation : int { LANDSCAPE = 1, PORTRAIT = 2 };

Q_DECLARE_METATYPE(MessageTypes)
Q_DECLARE_METATYPE(ScreenOrientation)
