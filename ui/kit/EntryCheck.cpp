/*
 * Asks the field for its refusal of the value and shows that text; without a refusal no box
 * appears.
 */
#include "ui/kit/EntryCheck.h"

#include "ui/kit/MessageBox.h"

bool entry_fits(QWidget *parent, const NumberField &field, double value)
{
    if (const auto why = field.refusal(value)) {
        MessageBox(parent, QStringLiteral("Error"), *why);
        return false;
    }
    return true;
}
