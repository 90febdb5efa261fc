/*
 * Fits a line edit's font to its height alone, so a long text scrolls instead of shrinking.
 * Setters and resizes all lead to scale().
 */
#include "ui/kit/ResizableLineEdit.h"

#include "ui/kit/FitFont.h"

#include <QResizeEvent>
#include <algorithm>

ResizableLineEdit::ResizableLineEdit(QWidget *parent) : QLineEdit(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

ResizableLineEdit::ResizableLineEdit(const QString &contents, QWidget *parent) : QLineEdit(contents, parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ResizableLineEdit::setMaxFontSize(int size)
{
    m_maxFontSize = size;
    scale();
}

void ResizableLineEdit::setText(const QString &text)
{
    QLineEdit::setText(text);
    scale();
}

void ResizableLineEdit::setObjectName(const QString &name)
{
    // Qt's setObjectName() is not virtual: a call through a QLineEdit pointer skips this refit.
    QLineEdit::setObjectName(name);
    scale();
}

void ResizableLineEdit::scale()
{
    const QRect r = contentsRect();
    const int availW = r.width() - 2 * kMargin;
    const int availH = r.height() - 2 * kMargin;
    // Before layout the box may be smaller than its margins; the font is then left alone.
    if (availW <= 0 || availH <= 0)
        return;
    fit_widget_font(this, std::min(availH, m_maxFontSize),
                    [&](const QFont &f) { return QFontMetrics(f).height() <= availH; });
}

void ResizableLineEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    scale();
}
