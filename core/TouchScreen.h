#pragma once
#include "core/ProcessRunner.h"

// Vendor string of the Calvera panel's USB touch controller as "xinput --list" shows it.
inline constexpr const char *kPanelTouchVendor = "ilitek.com";

// Turns the panel's touch input a quarter turn through xinput.
void rotate_touchscreen(const ProcessRunner &run = defaultProcessRunner());
