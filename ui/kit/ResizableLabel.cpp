#include "ui/kit/ResizableLabel.h"

#include "ui/kit/FitFont.h"

#include <QResizeEvent>
#include <algorithm>

ResizableLabel::ResizableLabel(QWidget *parent, Qt::WindowFlags f) : QLabel(parent, f) { init(); }

ResizableLabel::ResizableLabel(const QString &text, QWidget *parent, Qt::WindowFlags f) : QLabel(text, parent, f)
{
    init();
}

void ResizableLabel::init()
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // A framed QLabel indents its text by half an "x"; the fitted text fills the
    // contents rectangle, so that indent would push it over the edge.
    setIndent(0);
    m_normalName = QLabel::objectName();
    m_flashTimer.setInterval(500);
    connect(&m_flashTimer, &QTimer::timeout, this, &ResizableLabel::toggleFlash);
}

void ResizableLabel::setMaxFontSize(int size)
{
    m_maxFontSize = size;
    scale();
}

void ResizableLabel::setText(const QString &text)
{
    // Readouts are set on every status frame, mostly to what they already show.
    if (text == QLabel::text())
        return;
    QLabel::setText(text);
    scale();
}

namespace {
// The text with every digit as '0': a new reading of the same shape fits as the last did.
QString digitShape(const QString &text)
{
    QString shape = text;
    for (QChar &c : shape)
        if (c.isDigit())
            c = QLatin1Char('0');
    return shape;
}
} // namespace

void ResizableLabel::setObjectName(const QString &name)
{
    QLabel::setObjectName(name);
    scale();
}

void ResizableLabel::scale()
{
    const QString label = text();
    if (label.isEmpty())
        return;
    const QRect r = contentsRect();
    if (r.width() <= 0 || r.height() <= 0)
        return;
    // A new reading of the same shape and width in the same box keeps the fitted size:
    // no search for it per status frame.
    const QFont current = font();
    const QString shape = digitShape(label);
    const int advance = QFontMetrics(current).horizontalAdvance(label);
    if (m_fitted.valid && m_fitted.shape == shape && m_fitted.box == r.size() && m_fitted.upper == m_maxFontSize
        && m_fitted.advance == advance && m_fitted.font == current)
        return;
    const QFont fitted = fit_widget_font(this, std::min(r.height(), m_maxFontSize), [&](const QFont &f) {
        const QSize s = text_size_single_line(f, label);
        return s.width() <= r.width() && s.height() <= r.height();
    });
    m_fitted = {true, shape, r.size(), m_maxFontSize, QFontMetrics(fitted).horizontalAdvance(label), fitted};
}

void ResizableLabel::applyName(const QString &name)
{
    QLabel::setObjectName(name);
    repolish(this);
    scale();
}

void ResizableLabel::setNormalObjectName(const QString &name)
{
    m_normalName = name;
    if (!m_flashing)
        applyName(name);
}

void ResizableLabel::setFlashObjectNames(const QString &name1, const QString &name2)
{
    m_flashName1 = name1;
    m_flashName2 = name2;
}

void ResizableLabel::setFlashing(bool enable)
{
    if (enable == m_flashing)
        return;
    m_flashing = enable;
    if (enable) {
        if (m_normalName.isEmpty())
            m_normalName = QLabel::objectName();
        m_flashPhase = false;
        toggleFlash();
        m_flashTimer.start();
    } else {
        m_flashTimer.stop();
        if (!m_normalName.isEmpty()) {
            QLabel::setObjectName(m_normalName);
            repolish(this);
        }
    }
}

void ResizableLabel::toggleFlash()
{
    applyName(m_flashPhase ? m_flashName2 : m_flashName1);
    m_flashPhase = !m_flashPhase;
}

QSize ResizableLabel::sizeHint() const
{
    return text_size_single_line(font_at_points(font(), 16), text());
}

QSize ResizableLabel::minimumSizeHint() const { return {20, 20}; }

void ResizableLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    scale();
}
