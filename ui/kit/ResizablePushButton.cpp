/*
 * Fits a push button's content to whatever size the layout gives it. The expanding size policy and
 * small size hints leave the size to the layout; resizing, the setters and the restyle hook then
 * lead to scale(). That takes the icon path when an icon is set and the text path otherwise, and
 * both take the margin off each side before they measure.
 */
#include "ui/kit/ResizablePushButton.h"

#include "ui/kit/FitFont.h"

#include <QResizeEvent>
#include <algorithm>

ResizablePushButton::ResizablePushButton(QWidget *parent) : QPushButton(parent) { init(); }

ResizablePushButton::ResizablePushButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    init();
}

ResizablePushButton::ResizablePushButton(const QIcon &icon, const QString &text, QWidget *parent)
    : QPushButton(icon, text, parent)
{
    init();
}

void ResizablePushButton::init()
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ResizablePushButton::setMaxFontSize(int size)
{
    m_maxFontSize = size;
    scale();
}

void ResizablePushButton::setMargin(int margin)
{
    // Clears the fraction too, so a pixel margin replaces an earlier percentage.
    m_margin = {margin, 0.0};
    scale();
}

void ResizablePushButton::setMarginPercentage(double percent)
{
    m_margin.fraction = percent;
    scale();
}

int ResizablePushButton::marginFor(int width, int height) const
{
    return m_margin.of(width, height);
}

void ResizablePushButton::setText(const QString &text)
{
    QPushButton::setText(text);
    scale();
}

void ResizablePushButton::setObjectName(const QString &name)
{
    QPushButton::setObjectName(name);
    scale();
}

void ResizablePushButton::scale()
{
    if (!icon().isNull())
        fitIcon();
    else
        fitText();
}

void ResizablePushButton::fitText()
{
    const QString label = text();
    if (label.isEmpty())
        return;
    const QRect r = contentsRect();
    const int m = marginFor(r.width(), r.height());
    const int availW = r.width() - 2 * m;
    const int availH = r.height() - 2 * m;
    if (availW <= 0 || availH <= 0)
        return;
    // The height left caps the font size and the predicate checks both directions: 100 by 40 with
    // a margin of 5 leaves 90 by 30, so the upper limit passed is 30.
    fit_widget_font(this, std::min(availH, m_maxFontSize), [&](const QFont &f) {
        const QSize s = text_size_multiline(f, label);
        return s.width() <= availW && s.height() <= availH;
    });
}

void ResizablePushButton::fitIcon()
{
    const QSize s = size();
    const int m = marginFor(s.width(), s.height());
    const int availW = s.width() - 2 * m;
    int availH = s.height() - 2 * m;
    if (!text().isEmpty())
        availH -= fontMetrics().height();
    // The icon stays at 16 or more even on a tiny button. With no margin, 60 by 50 and a text line
    // of 20 give min(60, 30) = 30.
    const int side = std::max(16, std::min(availW, availH));
    if (iconSize() != QSize(side, side))
        setIconSize(QSize(side, side));
}

QSize ResizablePushButton::sizeHint() const { return {40, 40}; }

QSize ResizablePushButton::minimumSizeHint() const
{
    if (icon().isNull() || text().isEmpty())
        return {20, 20};
    // A fraction has no pixel value until the size is known, so a flat 6 takes its place here.
    const int m = m_margin.fraction > 0.0 ? 6 : m_margin.pixels;
    const QFontMetrics fm = fontMetrics();
    return {std::max(16, fm.horizontalAdvance(text())) + m, 16 + fm.height() + m};
}

void ResizablePushButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    scale();
}
