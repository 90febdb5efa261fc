/*
 * Places a picture and a text label by hand and swaps the picture with the checked state. A change
 * of text, margin, font limit or object name, like a resize or show, ends in scale(), which picks
 * the largest font that fits and then positions both children. A left release inside the widget
 * goes to the subclass's leftClick(), while setChecked() reloads the picture and emits toggled().
 */
#include "ui/kit/CheckButtonBase.h"

#include "core/ResourcePath.h"
#include "ui/kit/FitFont.h"

#include <QLabel>
#include <QMouseEvent>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <algorithm>

CheckButtonBase::CheckButtonBase(const QString &text, QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_picture = new QSvgWidget(this);
    // Picture and label let mouse events through, so that a release over either reaches this
    // widget's own handler.
    m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label = new QLabel(text.trimmed(), this);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    loadPicture();
}

void CheckButtonBase::loadPicture()
{
    m_picture->load(resource_path(m_checked ? QStringLiteral("res/checked.svg") : QStringLiteral("res/check_empty.svg")));
    m_picture->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);
}

void CheckButtonBase::setMaxFontSize(int size)
{
    m_maxFontSize = size;
    scale();
}

void CheckButtonBase::setMargin(int margin)
{
    // Replaces the whole margin and so drops an earlier percentage; setMarginPercentage() changes
    // the fraction alone.
    m_margin = {margin, 0.0};
    scale();
}

void CheckButtonBase::setMarginPercentage(double percent)
{
    m_margin.fraction = percent;
    scale();
}

int CheckButtonBase::marginFor(int width, int height) const
{
    return m_margin.of(width, height);
}

void CheckButtonBase::setText(const QString &text)
{
    m_label->setText(text.trimmed());
    scale();
}

QString CheckButtonBase::text() const { return m_label->text(); }

void CheckButtonBase::setObjectName(const QString &name)
{
    set_widget_style(m_label, name);
    QWidget::setObjectName(name);
    scale();
}

void CheckButtonBase::setChecked(bool checked)
{
    // Setting the state it already has emits nothing, so handlers of toggled() see real changes
    // only.
    if (checked == m_checked)
        return;
    m_checked = checked;
    loadPicture();
    emit toggled(m_checked);
}

int CheckButtonBase::startX(int /*contentsWidth*/, int margin, int /*total*/) const { return margin + 5; }

void CheckButtonBase::scale()
{
    const QString txt = m_label->text();
    if (txt.isEmpty())
        return;
    const QRect r = contentsRect();
    const int m = marginFor(r.width(), r.height());
    const int availW = r.width() - 2 * m;
    const int availH = r.height() - 2 * m;
    if (availW <= 0 || availH <= 0)
        return;
    // The square picture takes the font height h as its side, with 5 px before it and 10 px after
    // it. With h = 30 and a text 100 px wide, 145 px are needed: at margin 0 the picture starts at
    // 5 and the label at 45, which leaves the label exactly 100. The same sum is used for the
    // placing below, so change both together.
    const QFont fitted = fit_widget_font(m_label, std::min(availH, m_maxFontSize), [&](const QFont &f) {
        const int h = QFontMetrics(f).height();
        const int w = text_size_multiline(f, txt).width();
        return 15 + h + w <= availW && h <= availH;
    });

    const int h = QFontMetrics(fitted).height();
    const int w = text_size_multiline(fitted, txt).width();
    const int x = startX(r.width(), m, 15 + h + w);
    m_picture->setGeometry(r.x() + x, r.y() + r.height() / 2 - h / 2, h, h);
    m_label->setGeometry(r.x() + x + h + 10, r.y() + m, availW - h - 15, availH);
}

void CheckButtonBase::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    scale();
}

void CheckButtonBase::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    scale();
}

void CheckButtonBase::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        leftClick();
        event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
