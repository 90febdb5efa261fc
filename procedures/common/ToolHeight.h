#pragma once
#include <QString>

// Why a tool change with a return stops at safe Z instead of lowering to the work
// (HardwareState::tool_height_unknown).
inline QString noSpindleReferenceText()
{
    return QStringLiteral("No spindle reference has been measured, so the height of the new tool against the old one "
                          "is unknown.\nThe spindle was left at safe Z height over the work.\nMeasure the spindle "
                          "reference on the tool panel.");
}
