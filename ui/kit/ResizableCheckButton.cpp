/*
 * Places the button's content by alignment and flips its state on a left click.
 */
#include "ui/kit/ResizableCheckButton.h"

ResizableCheckButton::ResizableCheckButton(const QString &text, QWidget *parent) : CheckButtonBase(text, parent) {}

void ResizableCheckButton::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    scale();
}

int ResizableCheckButton::startX(int contentsWidth, int margin, int total) const
{
    // With width 200, margin 10 and total 80, x is 60 centred, 105 right and 15 left.
    if (m_alignment & Qt::AlignHCenter)
        return (contentsWidth - total) / 2;
    if (m_alignment & Qt::AlignRight)
        return contentsWidth - margin - total - 5;
    return margin + 5;
}

void ResizableCheckButton::leftClick()
{
    setChecked(!isChecked());
    emit clicked(isChecked());
}
