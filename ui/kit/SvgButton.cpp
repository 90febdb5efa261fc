/*
 * Lays out a picture and a label inside a push button and sizes both in scale(). setText() and
 * text() work on the label, not on the button's own text, and mouse events pass through both
 * children to the button. Setters, resizing, showing and restyling lead to scale(), which starts
 * from the height and then settles picture and text against the width.
 */
#include "ui/kit/SvgButton.h"

#include "ui/kit/FitFont.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSvgRenderer>
#include <QSvgWidget>
#include <algorithm>

SvgButton::SvgButton(QWidget *parent, const QString &icon_path, const QString &label) : QPushButton(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(0);
    layout->addStretch();
    if (!icon_path.isEmpty()) {
        m_picture = new QSvgWidget(icon_path, this);
        m_picture->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);
        m_picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(m_picture);
        layout->addSpacing(5);
    }
    m_label = new QLabel(label.trimmed(), this);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_label);
    layout->addStretch();
}

void SvgButton::setMaxFontSize(int px)
{
    m_maxFontSize = px;
    scale();
}

void SvgButton::setMaxIconSize(int px)
{
    m_maxIconSize = px;
    scale();
}

void SvgButton::setIcon(const QString &icon_path)
{
    if (!m_picture)
        return;
    m_picture->load(icon_path);
    m_picture->renderer()->setAspectRatioMode(Qt::KeepAspectRatio);
    m_picture->show();
    scale();
}

void SvgButton::clearIcon()
{
    if (!m_picture)
        return;
    m_picture->hide();
    scale();
}

void SvgButton::setText(const QString &text)
{
    m_label->setText(text.trimmed());
    scale();
}

QString SvgButton::text() const { return m_label->text(); }

void SvgButton::setObjectName(const QString &name)
{
    // The label takes the name as well, so style rules for that name reach the text. scale() comes
    // last because the new rule may change the label's font.
    set_widget_style(m_label, name);
    QPushButton::setObjectName(name);
    scale();
}

void SvgButton::scale()
{
    const int w = width();
    const int h = height();
    int fontPx = std::min(int(h * 0.6), m_maxFontSize);
    int iconPx = std::min(int(h * 0.8), m_maxIconSize);
    // The 5 is the spacing that the constructor puts after the picture.
    const int fixed = 20 + (m_picture ? iconPx + 5 : 0);
    const QString txt = m_label->text();
    QFont f = m_label->font();
    // Qt accepts only pixel sizes above zero, and a button with no height yet would give 0.
    f.setPixelSize(std::max(1, fontPx));
    const int textW = text_advance(f, txt);
    if (textW + fixed > w) {
        if (fixed > w) {
            // Even without text the width is too small, so both shrink by one factor: at 50 by 50
            // with a picture, fixed is 65, the font goes from 30 to 23 and the picture from 40 to
            // 30.
            const double k = double(w) / fixed;
            fontPx = int(fontPx * k);
            iconPx = int(iconPx * k);
        } else if (!m_label->isHidden() && !txt.isEmpty() && textW > 0) {
            // The text is what the operator reads: when the width runs short the picture
            // gives up to half its side before the text shrinks.
            const int give = m_picture ? std::min(textW + fixed - w, iconPx - iconPx / 2) : 0;
            iconPx -= give;
            const int room = w - (fixed - give);
            if (textW > room)
                fontPx = int(fontPx * double(room) / textW);
        }
    }
    f.setPixelSize(std::max(1, fontPx));
    m_label->setFont(f);
    // Stops the layout from squeezing the label below its text; a hidden or empty label claims no
    // width.
    m_label->setMinimumWidth(m_label->isHidden() || txt.isEmpty() ? 0 : text_advance(f, txt));
    if (m_picture)
        m_picture->setFixedSize(std::max(1, iconPx), std::max(1, iconPx));
}

void SvgButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    scale();
}

void SvgButton::showEvent(QShowEvent *event)
{
    QPushButton::showEvent(event);
    // Qt applies the style at the latest on the first show, which may change the label's font, so
    // sizes worked out earlier are redone.
    scale();
}
