/*
 * Moves text that is too wide to the left by one pixel per timer tick and draws it twice with a
 * separator between, so the loop shows no gap. checkScroll() decides after each change of text or
 * size whether the timer runs, and the running timer is itself the state that paintEvent() goes
 * by.
 */
#include "ui/job/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionFrame>

const QString ElidedLabel::separator = QStringLiteral("   ***   ");

ElidedLabel::ElidedLabel(QWidget *parent) : ResizableLabel(parent) { init(); }

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : ResizableLabel(text, parent)
{
    init();
    // The base constructor took the text without passing through setText(), so the check is made
    // here.
    checkScroll();
}

void ElidedLabel::init()
{
    m_timer.setInterval(30);
    connect(&m_timer, &QTimer::timeout, this, &ElidedLabel::tick);
}

void ElidedLabel::setText(const QString &text)
{
    ResizableLabel::setText(text);
    m_position = 0;
    checkScroll();
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    ResizableLabel::resizeEvent(event);
    checkScroll();
}

void ElidedLabel::checkScroll()
{
    if (text().isEmpty()) {
        m_timer.stop();
        return;
    }
    m_textWidth = QFontMetrics(font()).horizontalAdvance(text());
    if (m_textWidth > width()) {
        if (!m_timer.isActive())
            m_timer.start();
    } else {
        m_timer.stop();
        m_position = 0;
        update();
    }
}

void ElidedLabel::tick()
{
    ++m_position;
    // With a text of 200 pixels and a separator of 30, the position runs from 0 to 229. At 230 the
    // second copy would stand exactly where the first began, so going back to 0 is not seen.
    if (m_position >= m_textWidth + QFontMetrics(font()).horizontalAdvance(separator))
        m_position = 0;
    update();
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    if (!m_timer.isActive()) {
        ResizableLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    drawFrame(&painter);
    const QRect r = contentsRect();
    painter.setClipRect(r);
    painter.setFont(font());
    const QFontMetrics fm(font());
    const int baseline = r.top() + (r.height() - fm.height()) / 2 + fm.ascent();
    const int x = r.left() - m_position;
    const int sepWidth = fm.horizontalAdvance(separator);
    painter.drawText(x, baseline, text());
    painter.drawText(x + m_textWidth, baseline, separator);
    painter.drawText(x + m_textWidth + sepWidth, baseline, text());
}

QSize ElidedLabel::sizeHint() const
{
    return {0, ResizableLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, ResizableLabel::minimumSizeHint().height()};
}
