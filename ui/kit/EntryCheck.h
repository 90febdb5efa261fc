#pragma once
#include "core/NumberField.h"

class QWidget;

// The keypad's half of the one rule for typed numbers: true when `value` fits `field`;
// otherwise an "Error" box with the field's message, and false. `value` is the number
// in the units the field holds (converted from what was typed).
bool entry_fits(QWidget *parent, const NumberField &field, double value);
