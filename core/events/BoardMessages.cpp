/*
 * Translates the board's one-byte error codes into operator text. Both public functions go through
 * one table, so a code counts as known exactly when it has a text there.
 */
#include "core/events/BoardMessages.h"

namespace {

const char *lookup(uint8_t code)
{
    switch (code) {
    case 2: return "Invalid number format";
    case 3: return "Invalid negative value";
    case 4: return "Machine travel exceeded";
    case 5: return "Invalid tool number";
    case 6: return "Unsupported GCODE command";
    case 7: return "Undefined feed rate";
    case 8: return "Axis command conflict";
    case 9: return "Word repeated";
    case 10: return "No axis words";
    case 11: return "Value missing";
    case 12: return "Axis word not allowed";
    case 13: return "Axis words missing in plane";
    case 14: return "Invalid arc target";
    case 15: return "Invalid arc radius";
    case 16: return "Offsets missing in plane";
    case 249: return "Homing error";
    case 250: return "MDI command failed";
    case 251: return "Invalid frequency";
    case 252: return "Invalid diameter";
    case 253: return "Unsupported command";
    case 254: return "Machine not ready";
    case 255: return "Undefined error";
    // Null marks a code without an entry; the callers below must test for it before using the
    // text.
    default: return nullptr;
    }
}

} // namespace

bool errorCodeKnown(uint8_t code)
{
    return lookup(code) != nullptr;
}

QString errorCodeText(uint8_t code)
{
    // Code 100 has no entry and reads the same as 255, "Undefined error"; errorCodeKnown tells the
    // two apart.
    const char *text = lookup(code);
    return QString::fromLatin1(text ? text : "Undefined error");
}
