/*
 * Checks the button before it emits clicked, so slots already see the new state.
 */
#include "ui/kit/ResizableRadioButton.h"

ResizableRadioButton::ResizableRadioButton(const QString &text, QWidget *parent) : CheckButtonBase(text, parent) {}

void ResizableRadioButton::leftClick()
{
    if (isChecked())
        return;
    setChecked(true);
    emit clicked(true);
}
