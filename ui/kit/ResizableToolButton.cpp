/*
 * Works out a square icon from the button's size less the room its text takes, which depends on
 * the tool button style. The size hints go the other way, from the measured text to a size for the
 * layout.
 */
#include "ui/kit/ResizableToolButton.h"

#include <QResizeEvent>
#include <algorithm>

ResizableToolButton::ResizableToolButton(QWidget *parent) : QToolButton(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ResizableToolButton::fitIcon()
{
    int availW = width() - 12;
    int availH = height() - 12;
    const QFontMetrics fm = fontMetrics();
    if (!text().isEmpty()) {
        // Text under the icon costs one line of height; beside it, the text's width plus 55. A
        // button of 200 by 60 with text 50 wide beside the icon leaves 83 by 48, so the side is
        // 48.
        if (toolButtonStyle() == Qt::ToolButtonTextUnderIcon)
            availH -= fm.height();
        else if (toolButtonStyle() == Qt::ToolButtonTextBesideIcon)
            availW -= 2 * 20 + fm.horizontalAdvance(text()) + 15;
    }
    const int side = std::min(availW, availH);
    // With no room left the icon keeps its last size.
    if (side > 0 && iconSize() != QSize(side, side))
        setIconSize(QSize(side, side));
}

QSize ResizableToolButton::sizeHint() const
{
    if (text().isEmpty())
        return {40, 40};
    return {40 + fontMetrics().horizontalAdvance(text()) + 50, 40};
}

QSize ResizableToolButton::minimumSizeHint() const
{
    if (text().isEmpty())
        return {16, 16};
    const QFontMetrics fm = fontMetrics();
    const int tw = fm.horizontalAdvance(text());
    switch (toolButtonStyle()) {
    case Qt::ToolButtonTextUnderIcon:
        return {std::max(16, tw) + 20, 16 + fm.height() + 20};
    case Qt::ToolButtonTextBesideIcon:
        return {16 + tw + 30, std::max(16, fm.height()) + 20};
    default:
        return {std::max(16, tw) + 20, std::max(16, fm.height()) + 20};
    }
}

void ResizableToolButton::resizeEvent(QResizeEvent *event)
{
    QToolButton::resizeEvent(event);
    fitIcon();
}
